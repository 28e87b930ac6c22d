/*
 * Checks FailureMessage::of against a table of failures, each held in a std::exception_ptr. For
 * each case it passes an action phrase and a logging callback. It then compares the returned
 * sentence for the user with the expected one, and checks that exactly one line was logged: a
 * fixed prefix followed by the developer's text. The cases cover configuration, systemd, update
 * download, install and transfer errors, standard library exceptions, a thrown int and an empty
 * pointer.
 */
#include "core/FailureMessage.hpp"

#include "config/ConfigError.hpp"
#include "config/PortSelector.hpp"
#include "config/SystemdUnitFile.hpp"
#include "config/UserServiceError.hpp"
#include "update/URLTransfer.hpp"
#include "update/UpdateDownloadError.hpp"
#include "update/UpdateInstallError.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace meterly::core {
namespace {

// Stores `error` as a thrown exception, so each case holds it the way a catch block's
// std::current_exception would.
template <typename Error>
std::exception_ptr thrown(Error error) {
    return std::make_exception_ptr(std::move(error));
}

// Every cause that reaches the setup window or the update banner, with the sentence a user
// reads for it and the developer's text that goes to the log instead.
TEST(FailureMessageTest, EachCauseHasItsUsersSentenceAndItsDetailGoesToTheLog) {
    // Ending of the generic sentences: the system error, internal error and unrecorded cases.
    const std::string tail =
        " Try again; if it happens again, start Meterly from a terminal to see the details.";
    // Starts with a period because it closes the sentence: systemctl's message "...does not
    // exist." is shown as "...does not exist" plus this text, while the log keeps the final
    // period.
    const std::string checkSystemd = ". Check that your session runs a systemd user manager "
                                     "(\"systemctl --user status\" in a terminal), then try again.";
    // One row: a label printed on failure, the failure, the sentence expected back and the logged
    // text expected after the prefix.
    struct Case {
        std::string cause;
        std::exception_ptr failure;
        std::string sentence;
        std::string logged; // the log line after "meterly: could not connect Claude Code ...: "
    };
    using config::ConfigError;
    using config::UserServiceError;
    using update::TransferError;
    using update::UpdateDownloadError;
    // Where a sentence and its log text match, the message passes through whole. Otherwise the log
    // carries the raw detail: the systemctl verb and exit code, a download error's kind name,
    // std::bad_alloc's name, "an exception of unknown type" for the thrown int, and "no error" for
    // the empty pointer. An empty systemctl message is logged as nothing after the colon and read
    // as "gave no reason". A full disk shows the user only the system's text, while the log keeps
    // the failed write.
    const Case cases[] = {
        {"the proxy never answered", thrown(ConfigError::proxyUnreachable(8787, 10)),
         "The Meterly proxy did not answer on 127.0.0.1:8787 within 10s. The background agent "
         "has been removed and your ~/.claude/settings.json was NOT modified, so Claude Code is "
         "unaffected.",
         "The Meterly proxy did not answer on 127.0.0.1:8787 within 10s. The background agent "
         "has been removed and your ~/.claude/settings.json was NOT modified, so Claude Code is "
         "unaffected."},
        {"settings that are not JSON",
         thrown(ConfigError::malformedJSON("/h/.claude/settings.json", "bad (at byte 3)")),
         "/h/.claude/settings.json is not valid JSON (bad (at byte 3)). Refusing to touch it "
         "\u2014 fix or move the file, then re-run.",
         "/h/.claude/settings.json is not valid JSON (bad (at byte 3)). Refusing to touch it "
         "\u2014 fix or move the file, then re-run."},
        {"no free port", thrown(config::PortError::noFreePort(8787, 100)),
         "No free TCP port on 127.0.0.1 in 100 ports from 8787.",
         "No free TCP port on 127.0.0.1 in 100 ports from 8787."},
        {"systemd refused to enable the unit",
         thrown(UserServiceError::systemctlFailed(
             "enable", 1, "Failed to enable unit: Unit file x.service does not exist.")),
         "systemd could not enable Meterly's proxy service: Failed to enable unit: Unit file "
         "x.service does not exist" +
             checkSystemd,
         "systemctl enable failed (exit 1): Failed to enable unit: Unit file x.service does not "
         "exist."},
        {"a restart that said nothing", thrown(UserServiceError::systemctlFailed("restart", 1, "")),
         "systemd could not start Meterly's proxy service and gave no reason" + checkSystemd,
         "systemctl restart failed (exit 1): "},
        {"a reload killed after its time-out",
         thrown(UserServiceError::systemctlFailed("daemon-reload", 137, "(killed after 30000 ms)")),
         "systemd could not reload the definition of Meterly's proxy service: (killed after "
         "30000 ms)" +
             checkSystemd,
         "systemctl daemon-reload failed (exit 137): (killed after 30000 ms)"},
        {"the unit file could not be written",
         thrown(UserServiceError::io("/h/.config/systemd/user/com.meterly.proxy.service",
                                     "Permission denied")),
         "I/O error on /h/.config/systemd/user/com.meterly.proxy.service: Permission denied",
         "I/O error on /h/.config/systemd/user/com.meterly.proxy.service: Permission denied"},
        {"no user manager", thrown(UserServiceError::noUserManager("")),
         "Meterly needs a systemd user session to keep its proxy running, and none answers here; "
         "run the proxy by hand instead, as \"By hand\" in Meterly's README shows.",
         "Meterly needs a systemd user session to keep its proxy running, and none answers here; "
         "run the proxy by hand instead, as \"By hand\" in Meterly's README shows."},
        {"an install path systemd cannot carry",
         thrown(config::UnitFileError("ExecStart path ends in white space")),
         "Meterly cannot write a systemd unit for its proxy: ExecStart path ends in white space. "
         "Install Meterly in a folder whose path has no control characters and does not end in "
         "a space (and check CLAUDE_CONFIG_DIR likewise), then try again.",
         "ExecStart path ends in white space"},
        {"a release without a checksum",
         thrown(UpdateDownloadError(UpdateDownloadError::Kind::digestMissing)),
         "This release didn't publish a checksum.", "digestMissing"},
        {"a download that was not there",
         thrown(UpdateDownloadError(UpdateDownloadError::Kind::unreachable)),
         "The download wasn't available.", "unreachable"},
        {"a download with another checksum",
         thrown(UpdateDownloadError(UpdateDownloadError::Kind::digestMismatch)),
         "The download didn't match its checksum.", "digestMismatch"},
        {"an image without the app", thrown(update::UpdateInstallError::noAppInImage()),
         "The disk image has no Meterly.app in it.", "The disk image has no Meterly.app in it."},
        {"no network",
         thrown(TransferError(TransferError::Kind::transport, "Could not resolve host: x.test")),
         "Meterly could not reach the update server (Could not resolve host: x.test). Check your "
         "internet connection, then try again.",
         "Could not resolve host: x.test"},
        {"a full disk",
         thrown(std::system_error(ENOSPC, std::generic_category(), "write /d/Meterly.tar.gz")),
         "Meterly could not connect Claude Code to Meterly (No space left on device)." + tail,
         "write /d/Meterly.tar.gz: No space left on device"},
        {"no memory", thrown(std::bad_alloc()),
         "Meterly ran out of memory while trying to connect Claude Code to Meterly. Close other "
         "programs, then try again.",
         "std::bad_alloc"},
        {"a fault of the code itself", thrown(std::out_of_range("vector::_M_range_check")),
         "Meterly could not connect Claude Code to Meterly because of an internal error." + tail,
         "vector::_M_range_check"},
        {"something that is no exception", std::make_exception_ptr(42),
         "Meterly could not connect Claude Code to Meterly because of an internal error." + tail,
         "an exception of unknown type"},
        {"no failure recorded", std::exception_ptr(),
         "Meterly could not connect Claude Code to Meterly for a reason it did not record." + tail,
         "no error"},
    };
    // A fresh log per case, so the check below sees only this case's lines and fails on a second
    // or a missing line.
    for (const auto& c : cases) {
        std::vector<std::string> log;
        // The action phrase fills both the generic sentences, as in "could not connect Claude Code
        // to Meterly (No space left on device)", and the log prefix "meterly: could not connect
        // Claude Code to Meterly: ".
        const auto sentence =
            FailureMessage::of(c.failure, "connect Claude Code to Meterly",
                               [&log](const std::string& line) { log.push_back(line); });
        // `c.cause` names the failing row in the test output.
        EXPECT_EQ(sentence, c.sentence) << c.cause;
        EXPECT_EQ(log, std::vector<std::string>{"meterly: could not connect Claude Code to "
                                                "Meterly: " +
                                                c.logged})
            << c.cause;
    }
}

} // namespace
} // namespace meterly::core
