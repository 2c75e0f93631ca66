// process:restart while an SSH session is open: the restarted process starts with nothing but
// its standard streams, and every descriptor the session opened was close-on-exec from the start.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/ssh_test_server.hpp"
#include "support/temp_folder.hpp"

namespace talvik::shell::testing {
namespace {

// One line of the probe's output. For "held" lines close_on_exec keeps its default, as they carry
// no such flag.
struct Descriptor {
    int fd = -1;
    bool close_on_exec = false;
    std::string target;
};

// The probe's "<kind> <fd> [<close-on-exec>] <target>" lines of one kind.
std::vector<Descriptor> lines_of(const std::string& output, const std::string& kind) {
    std::vector<Descriptor> found;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        Descriptor descriptor;
        // The checks run left to right, so the number is read only from lines of the wanted kind;
        // blank or malformed lines are skipped.
        if (!(words >> word) || word != kind || !(words >> descriptor.fd)) {
            continue;
        }
        // "opened 7 1 socket:[42]" gives 7, true and "socket:[42]". Reading a flag from a "held"
        // line would fail on its target and leave the target empty.
        if (kind == "opened") {
            int flag = 0;
            words >> flag;
            descriptor.close_on_exec = flag != 0;
        }
        words >> descriptor.target;
        found.push_back(descriptor);
    }
    return found;
}

TEST(Restart, RestartedProcessHoldsNoDescriptorOfTheSessionItHadOpen) {
    talvik::testing::SshTestServerScript script;
    script.user = "dora";
    script.password = "restart pw";
    auto server = talvik::testing::SshTestServer::start(script);
    ASSERT_TRUE(server) << server.error();
    talvik::testing::TempFolder folder("talvik-restart-");

    // The probe keeps its standard output across the restart, so one captured text holds the
    // "opened" lines from before it and the "held" lines from after.
    const auto ran = talvik::testing::run_program(
        {TALVIK_RESTART_PROBE, (*server)->host(), std::to_string((*server)->port()), script.user,
         *script.password, (folder / "known_hosts").string()});
    ASSERT_EQ(ran.exit_code, 0) << ran.err << ran.out;

    const auto opened = lines_of(ran.out, "opened");
    // Without this the loop would pass on an empty list; a socket among the descriptors shows that
    // the connection was really examined.
    bool socket_seen = false;
    for (const auto& descriptor : opened) {
        socket_seen = socket_seen || descriptor.target.starts_with("socket:");
        EXPECT_TRUE(descriptor.close_on_exec)
            << "descriptor " << descriptor.fd << " (" << descriptor.target << ") can be inherited";
    }
    EXPECT_TRUE(socket_seen) << "the session's connection was not among " << ran.out;

    std::vector<int> held;
    for (const auto& descriptor : lines_of(ran.out, "held")) {
        held.push_back(descriptor.fd);
        EXPECT_LE(descriptor.fd, 2) << "the restart handed on " << descriptor.target;
    }
    // The probe lists descriptors from an ordered set, so an exact comparison works. It also
    // catches a missing standard stream, which the limit of 2 above would let through.
    EXPECT_EQ(held, (std::vector<int>{0, 1, 2})) << ran.out;
}

}  // namespace
}  // namespace talvik::shell::testing
