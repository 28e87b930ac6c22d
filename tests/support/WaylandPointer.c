// A virtual pointer (and Escape key) for tests on a Wayland session: wlroots' virtual pointer and
// keyboard protocols (sway) or KWin's fake input protocol (Plasma; KWin allows it when the session
// runs with its permission checks off). It stays connected, so that the seat keeps a pointer and a
// keyboard, and takes one command a line on standard input, answering "ok" once the compositor
// has it:
//   click X Y [BUTTON]   moves to (X, Y) in logical pixels of a WIDTHxHEIGHT screen and clicks
//   key Escape           presses and releases Escape
// Usage: wayland_pointer WIDTH HEIGHT
#define _GNU_SOURCE
#include "fake-input-client-protocol.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

static struct org_kde_kwin_fake_input* fakeInput;
static struct zwlr_virtual_pointer_manager_v1* pointerManager;
static struct zwp_virtual_keyboard_manager_v1* keyboardManager;
static struct wl_seat* seat;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0) {
        fakeInput = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface,
                                     version < 4 ? version : 4);
    } else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
        pointerManager =
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
    } else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        keyboardManager =
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
    } else if (strcmp(interface, wl_seat_interface.name) == 0 && seat == NULL) {
        seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    }
}

static void globalRemove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registryListener = {global, globalRemove};

// Event times in milliseconds of the monotonic clock, as a real device gives them: clients tell a
// double click from two clicks by these.
static uint32_t now(void) {
    struct timespec clock;
    clock_gettime(CLOCK_MONOTONIC, &clock);
    return (uint32_t)(clock.tv_sec * 1000 + clock.tv_nsec / 1000000);
}

// The US layout every desktop starts with, compiled by the compositor and XWayland.
static const char keymap[] = "xkb_keymap {\n"
                             "  xkb_keycodes { include \"evdev+aliases(qwerty)\" };\n"
                             "  xkb_types { include \"complete\" };\n"
                             "  xkb_compat { include \"complete\" };\n"
                             "  xkb_symbols { include \"pc+us+inet(evdev)\" };\n"
                             "};\n";

// A keyboard of the seat's own, made once and kept as a person's is: XWayland drops a key that
// comes before it has taken a new keyboard's keymap, and this one's is taken long before the
// first key.
static struct zwp_virtual_keyboard_v1* makeKeyboard(void) {
    const int fd = memfd_create("keymap", MFD_CLOEXEC);
    if (fd < 0 || write(fd, keymap, sizeof keymap) != (ssize_t)sizeof keymap) {
        return NULL;
    }
    struct zwp_virtual_keyboard_v1* keyboard =
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboardManager, seat);
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   (uint32_t)sizeof keymap);
    close(fd);
    return keyboard;
}

static uint32_t buttonCode(int button) {
    return button == 3 ? BTN_RIGHT : button == 2 ? BTN_MIDDLE : BTN_LEFT;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    const uint32_t width = (uint32_t)atoi(argv[1]);
    const uint32_t height = (uint32_t)atoi(argv[2]);
    struct wl_display* display = wl_display_connect(NULL);
    if (display == NULL) {
        fprintf(stderr, "no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, NULL);
    wl_display_roundtrip(display);
    struct zwlr_virtual_pointer_v1* pointer = NULL;
    struct zwp_virtual_keyboard_v1* keyboard = NULL;
    if (pointerManager != NULL) {
        pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointerManager, seat);
        if (keyboardManager != NULL) {
            keyboard = makeKeyboard();
        }
    } else if (fakeInput != NULL) {
        org_kde_kwin_fake_input_authenticate(fakeInput, "meterly tests", "a test's pointer");
    } else {
        fprintf(stderr, "the compositor offers no virtual pointer\n");
        return 1;
    }
    wl_display_roundtrip(display);
    printf("ready\n");
    fflush(stdout);

    char line[256];
    while (fgets(line, sizeof line, stdin) != NULL) {
        int x = 0;
        int y = 0;
        int button = 1;
        char key[32] = {0};
        if (sscanf(line, "click %d %d %d", &x, &y, &button) >= 2) {
            if (pointer != NULL) {
                // The pointer comes onto the point from beside it, as a hand moves it: a
                // compositor looks again for the surface under the pointer only when it moves.
                const uint32_t beside = x > 0 ? (uint32_t)x - 1 : (uint32_t)x + 1;
                zwlr_virtual_pointer_v1_motion_absolute(pointer, now(), beside, (uint32_t)y, width,
                                                        height);
                zwlr_virtual_pointer_v1_frame(pointer);
                wl_display_roundtrip(display);
                zwlr_virtual_pointer_v1_motion_absolute(pointer, now(), (uint32_t)x, (uint32_t)y,
                                                        width, height);
                zwlr_virtual_pointer_v1_frame(pointer);
                wl_display_roundtrip(display);
                zwlr_virtual_pointer_v1_button(pointer, now(), buttonCode(button), 1);
                zwlr_virtual_pointer_v1_frame(pointer);
                wl_display_roundtrip(display);
                zwlr_virtual_pointer_v1_button(pointer, now(), buttonCode(button), 0);
                zwlr_virtual_pointer_v1_frame(pointer);
            } else {
                org_kde_kwin_fake_input_pointer_motion_absolute(fakeInput, wl_fixed_from_int(x),
                                                                wl_fixed_from_int(y));
                wl_display_roundtrip(display);
                org_kde_kwin_fake_input_button(fakeInput, buttonCode(button), 1);
                wl_display_roundtrip(display);
                org_kde_kwin_fake_input_button(fakeInput, buttonCode(button), 0);
            }
        } else if (sscanf(line, "key %31s", key) == 1 && strcmp(key, "Escape") == 0 &&
                   keyboard != NULL) {
            zwp_virtual_keyboard_v1_key(keyboard, now(), KEY_ESC, WL_KEYBOARD_KEY_STATE_PRESSED);
            wl_display_roundtrip(display);
            zwp_virtual_keyboard_v1_key(keyboard, now(), KEY_ESC, WL_KEYBOARD_KEY_STATE_RELEASED);
        } else if (sscanf(line, "key %31s", key) == 1 && strcmp(key, "Escape") == 0 &&
                   fakeInput != NULL) {
            org_kde_kwin_fake_input_keyboard_key(fakeInput, KEY_ESC, 1);
            org_kde_kwin_fake_input_keyboard_key(fakeInput, KEY_ESC, 0);
        } else {
            printf("unknown command\n");
            fflush(stdout);
            continue;
        }
        wl_display_roundtrip(display);
        printf("ok\n");
        fflush(stdout);
    }
    wl_display_disconnect(display);
    return 0;
}
