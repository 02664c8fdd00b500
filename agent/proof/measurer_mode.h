// The measurer mode ("--zt-medidor"): the elevated copy of this program that runs the
// frame-capture program for an account that may not capture frames itself. It trusts nothing on
// its command line: the account, the options and the output path are checked strictly; the
// frame-capture program must be the signed one in this program's folder, in a file and folder
// only administrators can change, held against writing until it has started; the output file is
// created new inside the data folder, or nothing is started; and the program runs in a job that
// ends it together with this copy. Refusals are silent: the exit code says what went wrong (the
// program that started it puts kMedidorSemSaida in words). The program that started it stops it
// early with the stop marker beside the capture (marca_parar_medidor).
//
// Command line after the switch: ACCOUNT [--incluir-no-grupo] -- OPTIONS...
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zt::proof {

inline constexpr int32_t kMedidorConta = 2;        // account or "--" wrong
inline constexpr int32_t kMedidorOpcoes = 3;       // options or output path wrong
inline constexpr int32_t kMedidorSemPrograma = 4;  // no trustworthy frame-capture program
inline constexpr int32_t kMedidorNaoIniciou = 5;   // starting it failed
inline constexpr int32_t kMedidorEspera = 6;       // waiting for it failed
inline constexpr int32_t kMedidorParado = 1;       // stopped by the marker (the code it ends the program with)
inline constexpr int32_t kMedidorSemSaida = 7;     // the capture file could not be created: nothing was started

// What the program that started the copy says when the copy ended with kMedidorSemSaida.
inline constexpr std::string_view kFraseSemSaida =
    "o medidor não conseguiu criar o arquivo da gravação na pasta de dados do Zantor, e nada foi medido; tente de novo";

// 1 to 120 bytes, exactly one backslash, every character a letter or digit (Unicode sense) or one
// of space . _ - @ and the backslash.
bool conta_medidor_valida(std::string_view conta);

// Every single quote doubled, for a single-quoted PowerShell string.
std::string ps_aspas(std::string_view s);

// The PowerShell command that adds the account to Performance Log Users.
std::string comando_grupo(std::string_view conta);

// The output path's names: extension "csv", in a folder named "elev" or "aovivo", itself in a
// folder named "Zantor" or "Pravik" (ASCII case ignored).
bool saida_nomes_validos(std::string_view caminho);

// Whether options are exactly one of the frame-capture program's two lists for some process id
// and this output path.
bool opcoes_permitidas(const std::vector<std::string>& opcoes, std::string_view saida);

// The mode; the exit code.
int32_t medidor_main(const std::vector<std::string>& args);

}  // namespace zt::proof
