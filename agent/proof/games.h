// Telling the game to measure from the processes around it, by executable name, and the
// rewrite of the frame-capture program's options that sends its output to standard output.
// Pure functions of their arguments. Name comparisons fold ASCII letters only.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zt::proof {

// "*" matches any run of characters (none too); every other byte must equal the name's, ASCII
// case ignored; the whole name must be covered. Linear in name x pattern, never recursive.
bool padrao_casa(std::string_view padrao, std::string_view nome);

// This program itself (any file a copy of it runs from), the shell, browsers, streaming and chat
// processes: never the game.
bool nao_e_jogo(std::string_view nome);

// The title shown for a game: a known game's usual title, else the file name without ".exe".
std::string nome_do_jogo(std::string_view caminho_ou_nome);

// A recognised game: one of the known names, a match of a watch-only pattern, or an anti-cheat
// service or a FiveM/RedM client (not their set-up programs). Callers drop the anti-cheat images
// themselves unless the name holds "gtaprocess".
bool jogo_reconhecido(std::string_view nome, std::span<const std::string> conhecidos,
                      std::span<const std::string> padroes);

// A process worth measuring for its graphics use: not this program nor a non-game process, not
// an anti-cheat image (unless "gtaprocess"), no launcher, set-up, installer, updater, crash
// reporter or helper.
bool processo_plausivel(std::string_view nome);

// Whether the lower-cased name holds "gtaprocess" (the FiveM and RedM game processes).
bool contem_gtaprocess(std::string_view nome);

struct SaidaTrocada {
    std::vector<std::string> argumentos;
    std::optional<std::string> saida;  // the path of the first "--output_file" pair
};

// Drops every "--output_file" with the argument after it; when one had a path, the first such
// path is the output and "--output_stdout" ends the list.
SaidaTrocada trocar_saida_por_stdout(std::span<const std::string> argumentos);

}  // namespace zt::proof
