#pragma once

#include <QString>
#include <QVariantList>

// A named event sent from native code to the page's listeners.
class QCefEvent
{
public:
    QCefEvent() = default;
    explicit QCefEvent(const QString& name) : name_(name) {}

    void setEventName(const QString& name) { name_ = name; }
    QString eventName() const { return name_; }

    void setArguments(const QVariantList& arguments) { arguments_ = arguments; }
    QVariantList& arguments() { return arguments_; }
    const QVariantList& arguments() const { return arguments_; }

private:
    QString name_;
    QVariantList arguments_;
};
