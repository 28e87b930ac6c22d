/*
 * Exercises the port checks against real sockets on the loopback interface. A port counts as
 * available only when nothing holds it. The scan returns the first free port at or after a base,
 * trying up to a given number of ports. A scan that finds nothing throws an error naming the base
 * and the count. Also covers building a loopback base URL and reading a port back out of a URL
 * string.
 */
#include "config/PortSelector.hpp"

#include "support/ExpectError.hpp"
#include "support/LocalHTTPServer.hpp"

#include <gtest/gtest.h>
#include <memory>

namespace meterly::config {
namespace {

using testing::PortHolder;
using testing::ReservedPort;

TEST(PortSelectorTest, PortZeroIsNeverAvailable) {
    // Binding port 0 would let the system pick a port, so the check refuses it outright.
    EXPECT_FALSE(PortSelector::isPortAvailable(0));
}

TEST(PortSelectorTest, APortSomeoneListensOnIsTakenAndAFreedOneIsFree) {
    ReservedPort reserved;
    std::uint16_t port = reserved.port();
    // ReservedPort keeps the port bound but not listening, and binding alone is enough to count as
    // taken.
    EXPECT_FALSE(PortSelector::isPortAvailable(port)); // bound, even without listening
    reserved.release();
    EXPECT_TRUE(PortSelector::isPortAvailable(port));
    {
        PortHolder holder(port);
        ASSERT_TRUE(holder.holds());
        EXPECT_FALSE(PortSelector::isPortAvailable(port));
    }
    // The test's own socket never blocks the port afterwards.
    EXPECT_TRUE(PortSelector::isPortAvailable(port));
    // The check is repeated to show that its own probe socket does not leave the port occupied.
    EXPECT_TRUE(PortSelector::isPortAvailable(port));
}

TEST(PortSelectorTest, TheScanSkipsTakenPorts) {
    // Find two neighbouring ports this test can hold with a free one after them.
    for (std::uint16_t base = 20000; base < 30000; base += 37) {
        // Attempts step by 37 through 20000–29999. Each attempt's holders go out of scope before
        // the next one, so a failed attempt frees its ports.
        PortHolder first(base);
        PortHolder second(static_cast<std::uint16_t>(base + 1));
        if (!first.holds() || !second.holds() ||
            !PortSelector::isPortAvailable(static_cast<std::uint16_t>(base + 2))) {
            continue;
        }
        // With base and base+1 held, the scan lands on base+2. A limit of 1 that starts on a free
        // port returns that same port.
        EXPECT_EQ(PortSelector::findAvailablePort(base, 100), base + 2);
        EXPECT_EQ(PortSelector::findAvailablePort(static_cast<std::uint16_t>(base + 2), 1),
                  base + 2);
        return;
    }
    // Reached only when no attempt in the range could hold two ports with a free third after them.
    FAIL() << "no three free neighbouring ports";
}

TEST(PortSelectorTest, TheScanStopsAtTheTopOfThePortRange) {
    // Every one of the six ports up to 65535 taken, by this test or by someone else.
    std::vector<std::unique_ptr<PortHolder>> holders;
    // The counter is 32 bits wide, because a 16-bit one would wrap after 65535 and never end the
    // loop. A holder that fails to bind is still fine: the port is then taken by someone else.
    for (std::uint32_t port = 65530; port <= 65535; ++port) {
        holders.push_back(std::make_unique<PortHolder>(static_cast<std::uint16_t>(port)));
    }
    // From 65530 only six ports exist below the top, so the scan stops there instead of wrapping
    // to 0. The error still reports the requested base and limit of 100.
    EXPECT_THROW_EQ(PortSelector::findAvailablePort(65530, 100), PortError::noFreePort(65530, 100));
    EXPECT_THROW_MSG(PortSelector::findAvailablePort(65530, 100), PortError,
                     "No free TCP port on 127.0.0.1 in 100 ports from 65530.");
}

TEST(PortSelectorTest, ALimitOfZeroOrLessThrowsAtOnce) {
    // A limit of zero or less scans nothing, and the error carries that limit as given.
    for (int limit : {0, -5}) {
        EXPECT_THROW_EQ(PortSelector::findAvailablePort(8787, limit),
                        PortError::noFreePort(8787, limit));
    }
}

TEST(PortSelectorTest, BaseURLAndItsPort) {
    EXPECT_EQ(PortSelector::baseURL(8787), "http://127.0.0.1:8787");
    struct Case {
        const char* url;
        std::optional<std::uint16_t> port;
    };
    // A port must be explicit and in the range 1..65535. A missing port, 0, 65536 and above, or an
    // unparsable string all give no port. The scheme, the host form (bracketed IPv6 included) and
    // a trailing path make no difference.
    const Case cases[] = {
        {"http://127.0.0.1:8787", 8787},
        {"http://127.0.0.1:8787/", 8787},
        {"https://api.example.com:9443/v1", 9443},
        {"http://localhost:1", 1},
        {"http://[::1]:65535", 65535},
        {"http://127.0.0.1", std::nullopt},
        {"https://api.example.com/", std::nullopt},
        {"http://127.0.0.1:0", std::nullopt},
        {"http://127.0.0.1:65536", std::nullopt},
        {"http://127.0.0.1:99999", std::nullopt},
        {"not a url", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PortSelector::port(c.url), c.port) << c.url;
    }
}

} // namespace
} // namespace meterly::config
