// Raw Input on a message-only window: the mouse reports as the system delivers them (WM_INPUT),
// read in the system's byte layout, and the name of the device that sent each.
//
// The simulated machine scripts the devices in machine.json, their report times counted from the
// registration on the injectable clock (so a test's fake clock runs a capture at once):
//   "rawInput": {"devices": [{"handle": 65603, "name": "\\\\?\\HID#VID_046D&PID_C08B#...",
//                             "type": 0,
//                             "streams": [{"hz": 1000, "fromMs": 0, "toMs": 60000, "jitterMs": 0.05,
//                                          "dx": 3, "dy": -1, "absolute": false}],
//                             "reports": [12.5, [13.5, 4, 0]]}]}
// A stream reports every 1000/hz ms from fromMs until before toMs, each time moved by a fixed
// pseudo-random amount within ±jitterMs; "reports" adds single reports (a time, or a time with
// its motion). "type" is the header's device type (0 mouse). Call names: "rawinput.window",
// "rawinput.register", "rawinput.header" and "rawinput.data" (matched against the device handle
// in decimal), "rawinput.name" (the same).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/error.h"

namespace zt::rawinput {

// RAWINPUTHEADER (24 bytes on 64-bit Windows) and RAWMOUSE behind it.
namespace layout {
inline constexpr size_t type = 0;     // u32: 0 mouse, 1 keyboard, 2 other
inline constexpr size_t size = 4;     // u32
inline constexpr size_t device = 8;   // handle, 8 bytes
inline constexpr size_t wparam = 16;  // 8 bytes
inline constexpr size_t header_size = 24;
inline constexpr size_t mouse_flags = 24;  // u16: bit 0 absolute motion
inline constexpr size_t last_x = 36;       // i32
inline constexpr size_t last_y = 40;       // i32
inline constexpr size_t mouse_size = 48;
}  // namespace layout
inline constexpr uint32_t kTypeMouse = 0;
inline constexpr uint16_t kMoveAbsolute = 0x1;  // MOUSE_MOVE_ABSOLUTE

// A message-only window of the class "STATIC"; destroyed with the object.
class Listener {
public:
    struct Impl;
    static OsResult<Listener> open();
    Listener(Listener&&) noexcept;
    Listener& operator=(Listener&&) noexcept;
    ~Listener();

    // RegisterRawInputDevices: usage page 1, usage 2 (mouse), RIDEV_INPUTSINK, this window.
    Result<void, OsError> register_mouse();
    // The same with RIDEV_REMOVE and no window.
    void unregister_mouse();
    // MsgWaitForMultipleObjects without handles, QS_RAWINPUT, at most timeout_ms.
    void wait(uint32_t timeout_ms);
    // Takes every pending message of the thread (PeekMessageW, PM_REMOVE); a WM_INPUT message is
    // first handed to on_input with its raw-input handle; every message is then dispatched.
    void pump(void (*on_input)(uint64_t raw, void* context), void* context);

private:
    explicit Listener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// GetRawInputData(raw, RID_HEADER / RID_INPUT, buf, buf.size(), 24): the bytes copied, or -1.
int64_t read_header(uint64_t raw, std::span<std::byte> buf);
int64_t read_input(uint64_t raw, std::span<std::byte> buf);
// GetRawInputDeviceInfoW(device, RIDI_DEVICENAME) asked for the length (characters, the
// terminating zero included); none when the call fails.
std::optional<uint32_t> device_name_length(uint64_t device);
// The name read into a buffer of length characters, up to its first zero; none when that fails.
std::optional<std::u16string> device_name(uint64_t device, uint32_t length);

}  // namespace zt::rawinput
