// The desktop application: its start-up in a fixed order, its life in the tray, its window and
// its orderly end.
//
// Start-up: no other install of the program may run; one copy per user (a second copy from the
// same place only brings the first one's window to the front); then the data folder and the web
// view's folder, the core (monitor block, engine, states, dispatcher), the OBS link, the host's
// facilities (single instance, dialogs, notifications, updates), the window host, and the main
// thread's loop, whose first task is the set-up hook (tray, window, background threads).
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/commands/core.h"
#include "agent/scan/scan_thread.h"
#include "app/session/desktop_threads.h"
#include "app/session/tray.h"
#include "app/session/end_words.h"
#include "common/identity.h"
#include "common/result.h"
#include "host/page_host.h"
#include "update/update.h"
#include "platform/desktop.h"
#include "platform/error.h"

namespace zt::app {

inline constexpr std::string_view kOldWebviewId = "local.norvale.pravik";
inline constexpr std::string_view kOtherInstallText =
    "O Zantor já está aberto (outra versão, perto do relógio do Windows).\n\n"
    "Clique com o botão direito no ícone dele, escolha \"Sair\" e abra de novo.";
inline constexpr std::string_view kTrayId = "pravik-tray";
inline constexpr std::string_view kTrayOpen = "open";
inline constexpr std::string_view kTrayQuit = "quit";
inline constexpr std::string_view kTrayOpenLabel = "Abrir";
inline constexpr std::string_view kTrayQuitLabel = "Sair (desliga o Turbo e desfaz tudo)";
inline constexpr std::string_view kTrayArg = "--bandeja";
// Sent to the page when the program ends, before the window host stops: a page left open says so.
inline constexpr std::string_view kEndEvent = "zantor:encerrado";

// The program's end never waits for a thread held in an elevation prompt nobody answers (Windows
// gives no way to end that wait); such threads are left, and the process ends without them.
// How long the end waits for the engine to take its close up while it is busy with earlier work
// (an elevated copy that waits on a service); an engine held in a prompt is left at once.
inline constexpr std::chrono::milliseconds kEngineTakeUpWait{1000};
// How long the end of the user's session waits for the engine's close, whatever it does.
inline constexpr std::chrono::seconds kSessionEndLimit{4};
// What Windows shows while the end of the session waits for that close.
inline constexpr std::string_view kSessionEndReason = "Desfazendo os ajustes do Turbo";
// How long the engine's own undo may hold its elevated batch with no prompt in sight before the
// tray says that the copy works (its prompt is about to open, or Windows asks nothing).
inline constexpr std::chrono::seconds kNoPromptWait{3};
// The tray's tip while "Sair" waits on the engine's own undo in its elevated copy.
inline constexpr std::string_view kWaitHelperTip = "Desfazendo os ajustes do Turbo com o ajudante de administrador";
// The tray's tip while "Sair" has waited kNoPromptWait for the engine, which undoes one record at
// a time (or finishes earlier work), no prompt nor copy in sight.
inline constexpr std::string_view kWaitEngineTip = "Desfazendo os ajustes do Turbo, um de cada vez";
// The end of the session stops the engine's own undo this long before its bound, so that the
// engine's answer (and what it left, in words) is in before Windows' time runs out.
inline constexpr std::chrono::milliseconds kSessionEndAnswerMargin{400};
// How long the end gives the threads and commands, once told, to leave.
inline constexpr std::chrono::milliseconds kEndGrace{1500};
// The end of the session that finds "Sair" closing waits for it this much past kSessionEndLimit:
// Windows lists a program that holds the session past 5 s.
inline constexpr std::chrono::milliseconds kSessionEndGrace{800};
// How long a second start waits for the copy that holds the guard without a session window to
// answer from (one still starting, or one past its window whose guard goes with it), from when
// that copy was last seen; it asks every kGuardRetryInterval.
inline constexpr std::chrono::seconds kGuardWait{10};
inline constexpr std::chrono::milliseconds kGuardRetryInterval{100};
// A copy that says it ends is waited for: it says so in a message box once its end has waited on
// the user for this long (the user's answer to its own undo's prompt)...
inline constexpr std::chrono::seconds kEndAwaitingUserWait{3};
// ... or once it has ended for this long (a slow PC ends in seconds).
inline constexpr std::chrono::seconds kEndingCopyWait{60};
inline constexpr std::string_view kClosingText =
    "O Zantor está terminando de fechar: ele desfaz os ajustes do Turbo e pode estar esperando a sua "
    "resposta num aviso do Windows.\n\n"
    "Espere o ícone dele sumir de perto do relógio do Windows e abra o Zantor de novo.";
// Start-up failures that end the start, in a message box (a program with a window has no
// standard error to read on Windows); {} is the system's text, apart from our sentences where it
// would read as the running copy's answer.
inline constexpr std::string_view kNoAnswerText =
    "O Zantor já está aberto, mas não respondeu.\n\n"
    "Se o ícone dele não aparecer perto do relógio do Windows, reinicie o computador e abra o Zantor de novo.\n\n"
    "Detalhe do Windows: {}";
inline constexpr std::string_view kCheckFailedText =
    "Não consegui verificar se o Zantor já está aberto ({}), então ele não abriu.\n\n"
    "Tente abrir de novo em alguns segundos.";
inline constexpr std::string_view kStartFailedText = "O Zantor não conseguiu abrir: {}.";
// The journal's event for a start-up failure that does not end the start.
inline constexpr std::string_view kDesktopErrorEvent = "desktop-error";

// A path as comparable text: invalid UTF-8 as U+FFFD, then the full Unicode lower case.
std::string caminho_comparavel(std::string_view path);

// One process of the table as the other-install check sees it.
struct SeenProcess {
    uint32_t pid = 0;
    std::string name;
};

// Whether a process named Zantor.exe (ASCII case ignored) runs the desktop program from another
// executable path than own_path. image_path reads a process's executable path (none when it
// cannot); is_worker says a copy runs a worker mode (an installer's worker in its temporary
// folder, which reopens this copy and ends a moment later; another install's measurer): such a
// copy holds nothing of the user's, and its own install's desktop copy is seen by itself.
bool other_install(std::string_view own_path, uint32_t own_pid, const std::vector<SeenProcess>& processes,
                   const std::function<std::optional<std::string>(uint32_t)>& image_path,
                   const std::function<bool(uint32_t)>& is_worker);
// The check on this machine: false when the own path or the process table cannot be read.
bool other_install_running();

// Copies the folder tree origem into destino: links and junctions skipped, a file that cannot be
// copied skipped, an entry that cannot be read ends the copy with its error. Nothing is removed.
Result<void, OsError> migrar_pasta_webview(std::string_view origem, std::string_view destino);
// The move of the web view's data from the old application identifier's folder under
// %LOCALAPPDATA%, when only the old one exists; a failure is one line on standard error.
void migrate_webview();

// Whether the arguments (the program's path included) hold "--bandeja" exactly.
bool has_tray_arg(const std::vector<std::string>& argv);

class Desktop;

// The threads that the set-up hook starts; tests replace them.
struct DesktopThreadStarters {
    std::function<Result<void, std::string>(Desktop&)> scan;
    std::function<Result<void, std::string>(Desktop&)> fps;
    std::function<Result<void, std::string>(Desktop&, opt::EngineSender)> automatic;
};
DesktopThreadStarters default_thread_starters();

struct DesktopOptions {
    // The process's arguments, its path first.
    std::vector<std::string> argv;
    // Commands taken before the dispatcher's (test programs add their own).
    std::function<bool(host::Invocation&)> extra_commands;
    CoreOptions core;
    DesktopThreadStarters threads = default_thread_starters();
    // Called with the name of each step as it is carried out (tests follow the order).
    std::function<void(std::string_view)> on_step;
    // Adjusts the update facility before it is registered (test programs point it at their own
    // server and release key).
    std::function<void(update::Plugin&)> updates;
};

class Desktop {
public:
    // Steps up to the window host; none when the start-up stopped early (another install, a
    // second copy, a host that cannot start): what happened is already said.
    static std::unique_ptr<Desktop> start(DesktopOptions options);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // The main thread's loop until "Sair" (or a stop request), then the orderly end.
    int run();

    // Main-thread handlers (queued there by the tray, the window host and a second copy).
    void app_setup();
    void tray_menu_event(std::string_view id);
    void abrir_janela();
    void ao_sair(host::WindowEvent e);
    // What "Sair" and a stop request from outside do: the engine closes the active profile
    // (bounded, see kEngineTakeUpWait), waited for off the main thread, whose loop goes on (the
    // tray answers meanwhile); then the loop ends.
    void quit();
    // The end of the user's session (any thread but the main one, which answers the session's
    // window meanwhile; it returns once the engine has closed the active profile, or
    // kSessionEndLimit after the message came at `arrived`): what "Sair" does, bounded, with no
    // last words in the tray.
    void on_session_end(std::chrono::steady_clock::time_point arrived = std::chrono::steady_clock::now());
    // The end of the loop: the hook's threads stopped, the page told that the program ends, the
    // engine's close, the OBS link and the live frame rate stopped, the folder "aovivo" deleted.
    void on_loop_end();
    // After the loop's end: what is left stopped and joined (the sampler, the OBS link, the core,
    // the window host), each thread until the end's grace runs out, none held in a prompt waited
    // for. True when every thread ended; false: the object must not be destroyed (the process
    // ends with the threads left). The destructor does the same without a limit when nobody did.
    bool shut_down();

    // After an installer that could not start: the engine and the OBS link, wound down for it,
    // start again (any thread).
    void resume();

    // Starts the live sampler's thread (the start-up scan's thread asks for it once).
    Result<void, OsError> start_sampler(const scan::SamplerStart& values);

    host::App& app() { return core_->app(); }
    DesktopThreads& threads() { return threads_; }
    desktop::Session& session() { return *session_; }
    AppState& state() { return core_->state(); }
    host::PageHost& page() { return *page_; }
    // What the engine's close left, once settled.
    std::optional<TurboEnd> turbo_end();
    bool window_open() const { return window_open_; }
    int windows_opened() const { return windows_opened_; }

private:
    Desktop() = default;
    void step(std::string_view name) const;
    // The start's steps, in their order; those that answer false end the start there, having
    // said why (or handed over to the running copy).
    bool check_other_install();
    bool take_instance_guard();
    void clear_update_leftovers();
    bool start_core();
    void watch_shutdown_and_add_commands();
    bool start_page_host();
    void queue_setup_and_announce();
    // The core's hooks: after the data folder (the web view's folder moved, an ended installer's
    // folder and a stale update failure cleared), after the engine (the OBS thread), before the
    // states (the tray's session, notifications, updates; the session's failure, if any).
    void migrate_webview_and_tidy();
    void start_obs(AppState& st);
    std::optional<OsError> add_host_facilities(host::App& app);
    std::optional<OsError> open_tray_session(host::App& app);
    void add_updates(host::App& app);
    void open_window();
    // The start of every end: long work told to stop, the tray icon gone, a second copy told
    // that this one ends.
    void begin_end();
    // The engine's close for "Sair" (or the loop's end), or for the end of the session; one
    // thread closes it, a later caller bounds that close by its own limit and waits for it. When
    // the engine is left inside its elevated batch (a prompt), the end takes its records over and
    // undoes at once what needs no administrator (opt::exit_revert). Settles turbo_end().
    void end_engine(bool for_session);
    // Takes the engine's state over while it waits on its batch; none when it is not inside one.
    // Whether its prompt is still open is read once the engine is held (on `engine_thread`).
    std::optional<TurboEnd> take_engine_over(std::thread::id engine_thread);
    // The tray while "Sair" waits on the engine's own undo: held by its prompt (the tip, a
    // notification and "Sair sem esperar" naming what stays), in the hands of its elevated copy
    // (the tip and "Sair sem esperar"), or done by the engine itself, one record at a time, for
    // long (the tip, a notification and "Sair sem esperar": what is left, the next start undoes).
    enum class Wait : uint8_t { Prompt, Helper, Engine };
    void show_wait(Wait which);
    // The tray's last words (when there is more to say than "the Turbo was switched off"), once;
    // without them the icon goes at once.
    void say_last_words();
    // "Sair" once the engine's close is settled (main thread).
    void finish_quit();
    // shut_down() until the deadline, or without a limit (none).
    bool shut_down_until(std::optional<std::chrono::steady_clock::time_point> deadline);
    // Starts "pravik-obs" over the link (obs_m_ held); a line on standard error when it cannot.
    void start_obs_thread_locked(const std::shared_ptr<obs::ObsLink>& link);

    // Reaches the program from the thread that watches the window's browser, until it ends.
    struct WindowWatch {
        std::mutex m;
        Desktop* desktop = nullptr;
    };

    DesktopOptions opt_;
    std::shared_ptr<WindowWatch> window_watch_ = std::make_shared<WindowWatch>();
    std::unique_ptr<desktop::InstanceGuard> guard_;
    std::unique_ptr<Core> core_;
    std::mutex obs_m_;  // the OBS thread, its restart and the end
    std::thread obs_thread_;
    std::unique_ptr<desktop::Session> session_;
    std::shared_ptr<TrayState> tray_;
    std::unique_ptr<host::PageHost> page_;
    DesktopThreads threads_;
    std::mutex sampler_m_;
    std::thread sampler_;
    bool window_open_ = false;
    int windows_opened_ = 0;
    bool ended_ = false;
    std::atomic<bool> withdrawn_{false};
    // The engine's close at the end: who closes it, what it left, the words said.
    std::mutex end_m_;
    std::condition_variable end_cv_;
    bool closing_ = false, quitting_ = false, words_said_ = false;
    std::optional<TurboEnd> turbo_end_;
    std::optional<std::chrono::steady_clock::time_point> session_end_by_;
    // "Sair sem esperar" (or an end that cannot wait): the engine's own undo is not waited for.
    std::atomic<bool> no_wait_{false};
    std::thread quit_thread_;  // "Sair"'s wait for the engine
    // The end's grace, from the loop's end; whether the hook's threads and the proof all ended.
    std::optional<std::chrono::steady_clock::time_point> end_deadline_;
    bool threads_ended_ = true;
};

// The desktop program: start, run, end. The exit code.
int desktop_main(DesktopOptions options);

}  // namespace zt::app
