// Preloaded into lxqt-panel by LxqtPanel (Options::hostHearsLate): holds the thread that sets up
// the panel's StatusNotifierWatcher for a second, right after the watcher took its name and
// exported its object and before the panel's own host connects to it. An item that registers in
// that second is listed by the watcher but never heard of by the host, as happens by chance when
// the machine is busy. Not linked with Qt: it only stands in for one of Qt's functions and hands
// the call on.
#include <dlfcn.h>
#include <unistd.h>

class QDBusConnection;

class QDBusServiceWatcher {
public:
    void setConnection(const QDBusConnection& connection);
};

// The watcher's constructor calls this next after exporting its object.
void QDBusServiceWatcher::setConnection(const QDBusConnection& connection) {
    using Next = void (*)(QDBusServiceWatcher*, const QDBusConnection&);
    static const auto next = reinterpret_cast<Next>(
        dlsym(RTLD_NEXT, "_ZN19QDBusServiceWatcher13setConnectionERK15QDBusConnection"));
    ::usleep(1'000'000);
    next(this, connection);
}
