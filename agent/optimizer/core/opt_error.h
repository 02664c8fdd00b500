// The engine's error kinds, each shown as one Portuguese text.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace zt::opt {

// The kind decides the display text and whether the payload is shown. A new kind needs a factory
// in OptError and a case in opt_error_fmt.
enum class OptErrorKind : uint8_t {
    ReadOnly,
    UnknownAction,
    Blacklisted,
    Excluded,
    RequiresAdmin,
    TargetGone,
    Precondition,
    Capture,
    Snapshot,
    Apply,
    Verify,
    Rollback,
    NoActiveSnapshot,
};

// An error is a kind plus an owned payload. The factories below pair the two, so a payload is
// asked for exactly where the display text uses it; building the struct by hand can set a text
// that is never shown.
struct OptError {
    OptErrorKind kind = OptErrorKind::Precondition;
    std::string text;  // empty for the kinds without a payload

    static OptError read_only() { return {OptErrorKind::ReadOnly, {}}; }
    static OptError unknown_action(std::string id) { return {OptErrorKind::UnknownAction, std::move(id)}; }
    // The payload is a rule code such as "L-13", not a sentence; the display text adds the words
    // around it.
    static OptError blacklisted(std::string code) { return {OptErrorKind::Blacklisted, std::move(code)}; }
    static OptError excluded(std::string why) { return {OptErrorKind::Excluded, std::move(why)}; }
    static OptError requires_admin() { return {OptErrorKind::RequiresAdmin, {}}; }
    static OptError target_gone() { return {OptErrorKind::TargetGone, {}}; }
    static OptError precondition(std::string t) { return {OptErrorKind::Precondition, std::move(t)}; }
    static OptError capture(std::string t) { return {OptErrorKind::Capture, std::move(t)}; }
    static OptError snapshot(std::string t) { return {OptErrorKind::Snapshot, std::move(t)}; }
    static OptError apply(std::string t) { return {OptErrorKind::Apply, std::move(t)}; }
    static OptError verify(std::string t) { return {OptErrorKind::Verify, std::move(t)}; }
    static OptError rollback(std::string t) { return {OptErrorKind::Rollback, std::move(t)}; }
    static OptError no_active_snapshot() { return {OptErrorKind::NoActiveSnapshot, {}}; }

    // Compares kind and payload, so two errors of one kind with different texts are not equal.
    bool operator==(const OptError&) const = default;
};

// Appends the display text of e to out.
void opt_error_fmt(const OptError& e, std::string& out);
// The display text of e ("pré-condição: ...", "requer administrador", ...).
std::string to_text(const OptError& e);

}  // namespace zt::opt
