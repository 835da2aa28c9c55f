#pragma once

#include "examdata.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <vector>

// A copy of the exam data in a staging folder of the program directory, taken while the exam server
// is stopped, so that the server runs again while the copy is packed. The folder is laid out like the
// program directory, so the packer takes the same entries from it. Removed with the object.
class Snapshot
{
public:
    Snapshot() = default;
    ~Snapshot();

    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    // Copies data's entries from root into stagingDir, which must not exist yet. Refuses before copying
    // when the file system of stagingDir has less room than the data plus a margin; on any failure
    // nothing of the folder is left and error says why.
    bool take(const QString& root, const ExamData& data, const QString& stagingDir, QString& error);

    QString folder() const { return stagingDir; }
    void remove();

    // The room a snapshot of totalBytes asks for: the data itself and a margin for the file system's
    // own blocks and for what the server and the archive write meanwhile.
    static std::uint64_t requiredBytes(std::uint64_t totalBytes);

private:
    bool copyFiles(const std::vector<const ExamData::Entry*>& files, const std::filesystem::path& from,
                   const std::filesystem::path& to, QString& error);

    QString stagingDir;
};
