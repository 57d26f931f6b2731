#pragma once
#include <gio/gio.h>

#include <memory>
#include <string>

// D-Bus for the platform side: a connection of our own for each use, so the bus named by the
// environment now is the one asked (tests point the system and session buses at private ones).
namespace bus {

struct Unref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Reply = std::unique_ptr<GVariant, Unref>;

class Connection {
public:
    explicit Connection(GBusType type);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    explicit operator bool() const { return link != nullptr; }
    GDBusConnection* get() const { return link; }

    // One method call; none when it failed, with the bus's message in why. args is consumed.
    Reply call(const char* name, const char* path, const char* interface, const char* method, GVariant* args,
               const char* replyType, std::string* why = nullptr, int milliseconds = 5000) const;

private:
    GDBusConnection* link = nullptr;
};

// A string or boolean out of an a{sv} dictionary, with a default.
std::string text(GVariant* dictionary, const char* key);
bool flag(GVariant* dictionary, const char* key);

}  // namespace bus
