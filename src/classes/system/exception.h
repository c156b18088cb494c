#pragma once
// The one base of the failures the system reports. Components catch these at their boundary
// and report the message to the system log with a category.
#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <exception>

class Exception : public std::exception {
public:
    explicit Exception(QString iMessage) : fMessage(std::move(iMessage)), fUtf8(fMessage.toUtf8()) {}
    const QString& Message() const noexcept { return fMessage; }
    const char* what() const noexcept override { return fUtf8.constData(); }

private:
    QString fMessage;
    QByteArray fUtf8;
};

// Declares an exception class derived from Exception (or another exception class).
#define SENDALON_EXCEPTION(Name, Base)     \
    class Name : public Base {             \
    public:                                \
        using Base::Base;                  \
    }
