// What the open popover costs while the user only looks at it: the main thread's CPU and
// wake-ups a second, and the X server's, with the popover closed and then held open, on an Xvfb
// server of the benchmark's own. The status is fixed; as in the app, the open popover's content
// is set again each second with the five-hour countdown one second on.
//
//   popover_idle_bench [seconds per phase, default 10]
#include "ui/popover/PopoverActions.hpp"
#include "ui/popover/PopoverContent.hpp"
#include "ui/popover/PopoverView.hpp"
#include "ui/popover/PopoverWindow.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRect>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace meterly::ui;

// An Xvfb server that picks its own display number; stopped with the object.
class Xvfb {
public:
    Xvfb() {
        int fds[2];
        if (pipe(fds) != 0) {
            throw std::runtime_error("pipe failed");
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24",
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            throw std::runtime_error("Xvfb did not start (is it installed?)");
        }
        display_ = ":" + number;
    }
    ~Xvfb() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// CPU time (s) and voluntary context switches: each is a time the thread went to sleep and was
// woken again.
struct Usage {
    double cpuSeconds = 0;
    long wakeUps = 0;
};

// `who`: RUSAGE_THREAD for the calling (main) thread, RUSAGE_SELF for the whole process.
Usage own(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](timeval t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_nvcsw};
}

Usage process(pid_t pid) {
    Usage usage;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i == 12 || i == 13) {
            ticks += std::stod(field);
        }
    }
    usage.cpuSeconds = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            usage.wakeUps = std::stol(line.substr(line.find(':') + 1));
        }
    }
    return usage;
}

PopoverContent fixedStatus(int secondsToReset) {
    PopoverContent content;
    content.header.status = {"live", LiveStatusContent::Dot::green,
                             "Claude Code traffic is reaching the proxy right now."};
    content.header.modelLine = "opus-4-1 · 2 min";
    content.limits.form = LimitsContent::Form::windows;
    const QString countdown = QStringLiteral("resets in %1:%2:%3")
                                  .arg(secondsToReset / 3600)
                                  .arg(secondsToReset / 60 % 60, 2, 10, QLatin1Char('0'))
                                  .arg(secondsToReset % 60, 2, 10, QLatin1Char('0'));
    content.limits.windows = {
        {"5 hours", 0.57, "57%", RingGauge::Tone::green, false, countdown, "5:30 PM"},
        {"Week", 0.31, "31%", RingGauge::Tone::orange, false, "resets in 2d 4h", "Tue 9:00 AM"},
    };
    HistoryContent history;
    history.models = {{"claude-opus-4-1", "1.3M"}, {"claude-sonnet-4", "412K"}};
    history.windows = {{"5 hours", "214K"}, {"Today", "388K"}, {"Week", "1.7M"}};
    content.history = history;
    content.versionFooter = "v1.0.7";
    return content;
}

struct Figures {
    double processCpuPercent;
    double appCpuPercent;
    double appWakeUps;
    double xCpuPercent;
    double xWakeUps;
};

// Runs the event loop for `seconds` and reports what it cost.
Figures measure(double seconds, pid_t xServer) {
    // Let the last change settle before counting.
    QEventLoop settle;
    QTimer::singleShot(1000, &settle, &QEventLoop::quit);
    settle.exec();
    const Usage appBefore = own(RUSAGE_THREAD);
    const Usage processBefore = own(RUSAGE_SELF);
    const Usage xBefore = process(xServer);
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    const double elapsed = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    const Usage appAfter = own(RUSAGE_THREAD);
    const Usage processAfter = own(RUSAGE_SELF);
    const Usage xAfter = process(xServer);
    return {100 * (processAfter.cpuSeconds - processBefore.cpuSeconds) / elapsed,
            100 * (appAfter.cpuSeconds - appBefore.cpuSeconds) / elapsed,
            static_cast<double>(appAfter.wakeUps - appBefore.wakeUps) / elapsed,
            100 * (xAfter.cpuSeconds - xBefore.cpuSeconds) / elapsed,
            static_cast<double>(xAfter.wakeUps - xBefore.wakeUps) / elapsed};
}

void print(const char* phase, const Figures& f) {
    std::printf("popover %-6s  app %5.2f %% CPU, its main thread %5.2f %% CPU %6.1f wake-ups/s   "
                "X server %5.2f %% CPU %6.1f wake-ups/s\n",
                phase, f.processCpuPercent, f.appCpuPercent, f.appWakeUps, f.xCpuPercent,
                f.xWakeUps);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: popover_idle_bench [seconds per phase]\n");
        return 2;
    }
    std::optional<Xvfb> server;
    try {
        server.emplace();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "popover_idle_bench: %s\n", e.what());
        return 1;
    }
    setenv("DISPLAY", server->display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // No desktop's session bus or theme of the caller's.
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    QApplication app(argc, argv);

    auto* view = new PopoverView(PopoverActions{});
    PopoverWindow popover(view);
    int secondsToReset = 2 * 3600 + 41 * 60 + 9;
    view->setContent(fixedStatus(secondsToReset));
    // The model's tick: the open popover shows the countdown one second on.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        --secondsToReset;
        if (popover.isVisible()) {
            view->setContent(fixedStatus(secondsToReset));
        }
    });
    tick.start(1000);

    print("closed", measure(seconds, server->pid()));
    popover.showAt(QRect(1240, 0, 24, 24));
    print("open", measure(seconds, server->pid()));
    popover.dismiss();
    print("closed", measure(seconds, server->pid()));
    return 0;
}
