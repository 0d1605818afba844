#pragma once
// The variables that decide where copies of the program meet, set for a
// test and put back as they were at its end.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <map>
#include <optional>

class SessionEnvironment {
public:
    SessionEnvironment()
    {
        for (const char* name :
            { "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME", "TMPDIR", "WAYLAND_DISPLAY", "DISPLAY" }) {
            saved_[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
        }
    }
    ~SessionEnvironment()
    {
        for (const auto& [name, value] : saved_) {
            if (value) {
                qputenv(name, *value);
            } else {
                qunsetenv(name);
            }
        }
    }
    SessionEnvironment(const SessionEnvironment&) = delete;
    SessionEnvironment& operator=(const SessionEnvironment&) = delete;

    static void set(const char* name, const QString& value) { qputenv(name, QFile::encodeName(value)); }
    static void unset(const char* name) { qunsetenv(name); }

private:
    std::map<const char*, std::optional<QByteArray>> saved_;
};
