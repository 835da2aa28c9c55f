#pragma once

#include <bit7z/bit7zlibrary.hpp>

#include <QString>
#include <QStringList>

#include <memory>

// Where the export finds 7-Zip's library, in this order:
//   1. the path in the environment variable RURIROVOVE_SEVENZIP_LIBRARY, else the one named by
//      "SEVENZIP_LIBRARY=" in the program directory's rurirovove.conf (an installed copy's conffile,
//      /etc/rurirovove/rurirovove.conf). A library named there is the only one tried: when it does not
//      load, the export fails naming it, since someone chose it for a reason and another library
//      used in its place would go unnoticed;
//   2. the system's library: /usr/lib/7zip/7z.so (package 7zip, Debian 13 on), then
//      /usr/lib/p7zip/7z.so (package p7zip-full, Debian 12); none on Windows;
//   3. the program directory's own 7z.so (7z.dll on Windows), for the stage and a portable copy.
// The first that loads as 7-Zip's library is used; one that is there but does not load is passed
// over, and when none loads the reason names every path tried and what was wrong with each.
class SevenZipSearch
{
public:
    static constexpr char kEnvironmentVariable[] = "RURIROVOVE_SEVENZIP_LIBRARY";
    static constexpr char kConfigKey[] = "SEVENZIP_LIBRARY";

    // The places for this program directory, with the environment and configuration as they are now.
    explicit SevenZipSearch(const QString& programDir);
    // The places given in full: configured (empty for none) tried alone, else the candidates in order.
    SevenZipSearch(const QString& configured, const QStringList& candidates);

    struct Found {
        std::unique_ptr<bit7z::Bit7zLibrary> library; // null when none loaded
        QString path;
        QString version; // "26.02"; empty when the library does not say
        QString error;   // when none loaded: why, naming the paths tried
    };
    Found load() const;

private:
    Found loadConfigured() const;

    QString configured;
    QString configuredBy; // where the configured path comes from, for the error
    QStringList candidates;
};
