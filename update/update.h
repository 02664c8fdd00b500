// The update facility: looks up the latest release at the configured endpoints (a JSON
// description: "version", "notes", "pub_date", and "platforms" with each target's package "url"
// and "signature", or "url" and "signature" at the top), tells whether it is newer than the
// program, and installs it: the package is downloaded, its minisign signature checked against
// the configured public key, and only then the installer started, right after the before-exit
// hook; the program then ends. Every text is one Portuguese sentence.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_box.h"
#include "common/result.h"
#include "common/url.h"
#include "platform/cancel.h"

namespace zt::host {
class App;
}

namespace zt::update {

// The host configuration's settings for updates.
struct Settings {
    // The minisign public key: the base64 text of the two-line public-key file.
    std::string public_key;
    // How the installer runs: "passive" (progress only), "basicUi" or "quiet".
    std::string install_mode = "passive";
    // The release descriptions, tried in this order.
    std::vector<std::string> endpoints;
    // Where a person downloads a release's installer (an https address; empty: none known).
    std::string download_page;
};

// The settings the build was configured with (ZANTOR_UPDATE_PUBKEY, ZANTOR_UPDATE_ENDPOINTS,
// ZANTOR_DOWNLOAD_PAGE).
Settings default_settings();
// What a build without a release key says instead of looking up updates it could never install.
inline constexpr std::string_view kSemChave = "esta cópia não recebe atualizações automáticas";
// Whether the settings carry a release key (a build without one is offered no check).
bool recebe_atualizacoes(const Settings& settings);

// Each install writes its package into a folder made new for it in the temporary folder,
// "Zantor-atualizacao-" and 16 random hexadecimal digits; the installer runs from there.
inline constexpr std::string_view kPastaPrefixo = "Zantor-atualizacao-";
// Removes what earlier updates left in the temporary folder (their folders, with the installers
// that ran from them): links are removed, never followed; a folder still in use (an installer
// still running) stays for the next start. The number of folders removed.
size_t remover_sobras();
// Whether a folder is the plug-ins folder of the program's own installer ("ns*.tmp" in the
// temporary folder, where NSIS extracts what it runs): the program's copy in "zantor\Zantor.exe",
// and beside it only files, of the kinds NSIS and the installer put there (libraries, images,
// texts); no link anywhere in it.
bool pasta_do_instalador(std::string_view pasta);
// Removes the plug-ins folder `nome` ("ns*.tmp", a name alone) of the program's own installer
// from the temporary folder, when it is one (pasta_do_instalador) and nothing in it is in use (it
// is moved into a folder made for it, which Windows refuses while a file in it is open, and that
// folder removed). What an installer ended after its handover leaves there for good: its note
// names it. Whether it went.
bool remover_pasta_do_instalador(std::string_view nome);
// The program's own version.
std::string_view program_version();

// The facility as the host registers it (a managed state of the App).
struct Plugin {
    Settings settings = default_settings();
    std::string current_version = std::string(program_version());
    std::string target = "windows-x86_64";
    uint64_t max_description = 1u << 20;
    uint64_t max_package = 256u << 20;
    // A download may take this long in all, as long as bytes keep coming.
    std::chrono::milliseconds download_total{std::chrono::minutes(30)};
    // Ends the program once the installer has started; empty: the program goes on.
    std::function<void()> end_program;
    // How long the program's own installer has to show it runs (installer_sign) before the
    // program takes its work up again: an antivirus's first look at a new program may hold it
    // for seconds.
    std::chrono::milliseconds installer_sign_limit{std::chrono::seconds(30)};
};

// The event the program's own installer sets once it runs (its first step, when it is told who
// hands over): "Local\Zantor.Instalador.<pid of the copy handing over>".
std::string installer_sign(uint32_t pid);
// The event it sets once it takes that copy's place (right before it waits for the copy's end):
// "Local\Zantor.Entrega.<pid>". Until then the copy watches it, and stays when it ends first.
std::string installer_handover(uint32_t pid);

// The registered facility, or one with the build's settings.
std::shared_ptr<const Plugin> plugin_of(const host::App& app);

// What a check is prepared with.
struct Options {
    std::vector<url::Url> endpoints;
    std::chrono::milliseconds timeout{20'000};  // each request
    // Runs right before the installer starts (and never otherwise).
    std::function<void()> before_exit;
    // Runs when the installer then could not start (the user declined the elevation prompt, say),
    // or ended before it took the program's place: puts back what before_exit wound down, so that
    // the program goes on working. What it gives back (a sentence, or nothing) ends the answer.
    std::function<std::string()> after_failed_start;
    // The program's own installer that ended before it took the program's place may have said why
    // (for the release of this version): its sentence, once.
    std::function<std::optional<std::string>(std::string_view version)> installer_words;
    // The program's end: a look-up or a download under way is given up. Outlives the updater.
    const cancel::Token* parar = nullptr;
};

struct Update;

class Updater {
public:
    // Refuses an endpoint that is not https, a missing or malformed public key, an unknown
    // install mode.
    static Result<Updater, std::string> prepare(const Plugin& plugin, Options options);

    // Fetches the release description from the endpoints in order (one that fails, answers
    // something else than 2xx or serves an unreadable description gives way to the next;
    // 204 means no release) and yields the release when it is newer than the program.
    Result<std::optional<Update>, std::string> check() const;

    // Downloads the package, checks its signature, writes it whole into a folder made new for
    // it in the temporary folder, holds it open with read sharing only (nobody may change it)
    // and checks that it reads back as the bytes verified, runs the before-exit hook, starts the
    // installer and (the program's own, an ".exe") waits for its sign of life, lets the file go,
    // and ends the program (when the facility has a way to) once the installer takes its place.
    // Any failure before the hook leaves the program as it was (and no folder behind); an
    // installer that cannot start after it, gives no sign of life (it is ended then, and what NSIS
    // left of it in the temporary folder goes), or ends before it takes the program's place runs
    // after_failed_start. The program's end while the installer runs leaves it running.
    Status download_and_install(const Update& update) const;

    struct Impl;

private:
    explicit Updater(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

// A release newer than the program, with what its install needs.
struct Update {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    url::Url download_url;
    std::string signature;
    Updater updater;
};

// Exposed for tests.
// The release description as served (its document kept for the package lookup).
struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    json::JsonBox document;
};
Result<Release, std::string> read_release(std::string_view body);
// Compares two versions (semantic versioning; an initial "v" allowed): <0, 0, >0; none when
// one does not parse.
std::optional<int> compare_versions(std::string_view a, std::string_view b);
// Whether a signature's trusted comment binds it to this release: its whitespace-separated
// fields must hold "version:<the offered version>" (an initial "v" ignored on both sides) and
// "file:<the package's file name>" (the last segment of its address), each once. The release is
// signed with such a comment (minisign -t), so a package signed for one version or file cannot
// be offered as another.
Status check_trusted_comment(std::string_view comment, std::string_view version, std::string_view package_file);
// The file name the package's address ends with, percent escapes decoded.
std::string package_file_name(const url::Url& address);
// The kind of package an address names by its path's extension: ".exe" or ".msi".
Result<std::string, std::string> package_extension(const url::Url& address);
// The installer's command for a package file (".exe" runs itself, ".msi" goes through msiexec)
// in an install mode. An ".exe" (the program's own installer) is also told which process hands
// over to it: "/ENTREGA=<pid>" after the mode's switch ("/P" passive, "/S" quiet); that copy ends
// by itself, and the installer waits for it. With the executable of that copy, "/REABRIR=<exe>"
// comes last (a path holding a double quote cannot be passed and is left out): the installer
// starts it again when the install fails, so the user is never left without the program.
struct InstallerCommand {
    std::string exe;
    std::vector<std::string> args;
};
Result<InstallerCommand, std::string> installer_command(std::string_view package_path, std::string_view mode,
                                                        std::string_view system_root, uint32_t handing_over = 0,
                                                        std::string_view handing_over_exe = {});

}  // namespace zt::update
