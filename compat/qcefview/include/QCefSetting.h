/*
 * A value type for four per-browser options (font family, font size, script switch and background
 * colour), with inline accessors and member-wise equality.
 */
#pragma once

#include <QColor>
#include <QString>

// Per-browser settings. The client uses the defaults; the values are carried, not all applied.
class QCefSetting
{
public:
    QCefSetting() = default;

    void setStandardFontFamily(const QString& value) { standardFontFamily_ = value; }
    QString standardFontFamily() const { return standardFontFamily_; }
    void setDefaultFontSize(int value) { defaultFontSize_ = value; }
    int defaultFontSize() const { return defaultFontSize_; }
    void setJavascript(bool value) { javascript_ = value; }
    bool javascript() const { return javascript_; }
    void setBackgroundColor(const QColor& value) { backgroundColor_ = value; }
    QColor backgroundColor() const { return backgroundColor_; }

    // Compares every field, so two default-constructed settings are equal, and changing any one
    // value makes them differ.
    bool operator==(const QCefSetting& other) const
    {
        return standardFontFamily_ == other.standardFontFamily_ && defaultFontSize_ == other.defaultFontSize_
            && javascript_ == other.javascript_ && backgroundColor_ == other.backgroundColor_;
    }

private:
    QString standardFontFamily_;
    int defaultFontSize_ = 0;
    bool javascript_ = true;
    // White unless the caller sets another colour.
    QColor backgroundColor_ = Qt::white;
};
