#pragma once
// The core's UTF-8 texts to and from Qt's strings.
#include <QString>
#include <string>

namespace tav::ui {

inline QString q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string s8(const QString& s) { return s.toUtf8().toStdString(); }
// A palette colour or other UTF-8 literal.
inline QString c(const char* value) { return QString::fromUtf8(value); }

}  // namespace tav::ui
