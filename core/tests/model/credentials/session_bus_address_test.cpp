/*
 * Checks how the session bus address is chosen from the environment, and how a path is recognised
 * as a socket. The first test drives resolve_session_bus_address with a table of environments and
 * a fake probe, so no real bus is needed. The second gives is_own_socket real file system entries,
 * since telling a socket from a file or folder depends on what is on disk.
 */
#include "model/credentials/session_bus_address.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/temp_folder.hpp"

namespace talvik::model {
namespace {

// One autolaunch entry refuses the whole address: `unix:path=/a;autolaunch:scope=x` gives no bus
// despite its first entry, and `autolaunch:` does not fall back to a runtime socket that exists.
TEST(SessionBusAddress, ResolvesWithoutEverAutolaunching) {
    struct Case {
        const char* name;
        SessionBusEnvironment env;
        bool socket_exists;
        std::optional<std::string> expected;  // none: no bus
    };
    // A path built from the runtime folder is escaped, because a comma separates keys in a D-Bus
    // address: `my run,dir` becomes `my%20run%2cdir`, while the slashes stay.
    const Case cases[] = {
        {"address given",
         {"unix:path=/run/user/1000/bus", "/run/user/1000"},
         false,
         "unix:path=/run/user/1000/bus"},
        {"address wins over runtime socket",
         {"tcp:host=127.0.0.1,port=1", "/r"},
         true,
         "tcp:host=127.0.0.1,port=1"},
        {"only autolaunch", {"autolaunch:", "/r"}, true, std::nullopt},
        {"autolaunch among others", {"unix:path=/a;autolaunch:scope=x", {}}, false, std::nullopt},
        {"list without autolaunch",
         {"unix:path=/a;tcp:host=localhost,port=1", {}},
         false,
         "unix:path=/a;tcp:host=localhost,port=1"},
        {"runtime socket", {{}, "/run/user/1000"}, true, "unix:path=/run/user/1000/bus"},
        {"runtime socket escaped",
         {{}, "/tmp/my run,dir"},
         true,
         "unix:path=/tmp/my%20run%2cdir/bus"},
        {"runtime folder without socket", {{}, "/run/user/1000"}, false, std::nullopt},
        {"nothing set", {{}, {}}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto probe = [&](const std::string&) { return c.socket_exists; };
        const auto resolved = resolve_session_bus_address(c.env, probe);
        if (c.expected) {
            ASSERT_TRUE(resolved.has_value()) << c.name << ": " << resolved.error();
            EXPECT_EQ(*resolved, *c.expected) << c.name;
        } else {
            ASSERT_FALSE(resolved.has_value()) << c.name << ": " << *resolved;
            EXPECT_TRUE(resolved.error().starts_with("no D-Bus session bus: ")) << c.name;
        }
    }
}

TEST(SessionBusAddress, ProbeAcceptsOnlyASocket) {
    const testing::TempFolder folder("talvik-bus-");
    const std::string socket_path = (folder / "bus").string();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Zeroing the struct supplies the terminating null, as std::string::copy adds none; the strict
    // size check below leaves room for it.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
    socket_path.copy(address.sun_path, socket_path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    std::ofstream(folder / "file") << "not a socket";

    EXPECT_TRUE(is_own_socket(socket_path));
    EXPECT_FALSE(is_own_socket((folder / "file").string()));
    EXPECT_FALSE(is_own_socket((folder / "missing").string()));
    EXPECT_FALSE(is_own_socket(folder.path().string()));
    ::close(fd);
}

}  // namespace
}  // namespace talvik::model
