// Error types of the core library. Each carries a ready-to-show text in UTF-8;
// callers put what() into their own Chinese messages.
#pragma once

#include <QString>
#include <stdexcept>
#include <string>

namespace cq {

class Error : public std::runtime_error {
public:
    explicit Error(const QString& text) : std::runtime_error(text.toStdString()) {}
    explicit Error(const std::string& text) : std::runtime_error(text) {}
    QString text() const { return QString::fromUtf8(what()); }
};

// A file that should be there is not.
class FileNotFoundError : public Error {
public:
    using Error::Error;
};

// A value of the wrong shape or content (undecodable bytes, bad input).
class ValueError : public Error {
public:
    using Error::Error;
};

// JSON text that does not parse. A kind of ValueError, so callers that treat
// every unusable input alike catch one type.
class JsonDecodeError : public ValueError {
public:
    using ValueError::ValueError;
};

// The operating system refused a file operation (create, write, rename).
class OsError : public Error {
public:
    using Error::Error;
};

// Access to a file was refused: another program holds it open (a workbook
// open in an office program on Windows) or it may not be written. Callers
// that can write elsewhere catch this kind apart from other failures.
class PermissionError : public OsError {
public:
    using OsError::OsError;
};

// The text of any exception, for messages. The JSON library's own errors
// (a record holding a value of the wrong type, a missing key, text that is
// no JSON) are English and technical; they become one Chinese text that
// names the field where the library names it, else the type wanted and the
// type found.
QString error_text(const std::exception& e);

}  // namespace cq
