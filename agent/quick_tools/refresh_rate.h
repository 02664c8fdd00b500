// The refresh-rate fix: every display running well below the best rate it offers at its
// resolution raised to that rate, the rate each had before remembered in
// state\monitor_anterior.json (so a restart of the program can still put them back), and the
// way back.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace zt::quick_tools {

// (device name, rate before the first raise), in the order the displays were raised.
using ListaAnterior = std::vector<std::pair<std::string, uint32_t>>;

// Sets one display to the rate (the mode within 1 Hz of it at the current resolution and depth,
// tested first, then applied and kept in the user's profile).
Status monitor_hz_aplicar(std::string_view dispositivo, uint32_t hz);

std::string monitor_anterior_caminho();
// The file's list; an absent, unreadable or malformed file gives the empty list.
ListaAnterior monitor_anterior_ler();
// An empty list deletes the file; otherwise it is written whole. Failures are ignored.
void monitor_anterior_gravar(const ListaAnterior& lista);
// The file's text: a compact array of [name, rate] pairs; and its reading (none when malformed).
std::string monitor_anterior_texto(const ListaAnterior& lista);
std::optional<ListaAnterior> monitor_anterior_de_texto(std::string_view texto);

// Raises every display below its maximum: one line per display raised.
Result<std::vector<std::string>> monitor_hz_max();
// Puts every recorded display back: one line per display.
Result<std::vector<std::string>> monitor_hz_voltar();
// Whether anything is recorded to put back. Never waits for a change under way.
bool monitor_hz_pendente();

// Forgets the list in memory (a new start of the program, for tests).
void monitor_hz_reiniciar_estado();
// Runs f holding the lock the raise and the put-back hold (for tests of what must not wait on it).
void monitor_hz_sob_trava(const std::function<void()>& f);

}  // namespace zt::quick_tools
