// The CSV text of a frame capture: splitting a line into cells, finding a column by name, and the
// trimming and number reading that the capture reader and the live analyser share.
// Pure text work on UTF-8 (invalid sequences are only bytes that match nothing); no state.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zt::proof {

// The cells of one line. Commas separate cells; a double quote outside quotes opens a quoted run
// (not copied), inside one a doubled quote is one quote and a single quote closes it; a comma
// inside quotes is text. A quote may open mid-cell, an unclosed quote runs to the end of the line,
// cells are not trimmed and nothing is an error: "" gives one empty cell, "a,," three cells.
std::vector<std::string> dividir_linha_csv(std::string_view linha);

// The index of the column for the first of `nomes` (in their order of preference) that some cell
// carries, the leftmost such cell; nothing when none does. A cell matches a name when, trimmed of
// white space and then of U+FEFF at its start, it equals the name ignoring ASCII letter case.
std::optional<size_t> achar_coluna(std::span<const std::string> celulas, std::span<const std::string_view> nomes);

// Whether a header cell carries `nome` as achar_coluna compares them.
bool celula_e_nome(std::string_view celula, std::string_view nome);

// The cells of one line one at a time, as dividir_linha_csv splits them, without a list: a cell
// without quotes is a view into the line, one with quotes is decoded into a buffer of the cursor
// (valid until the next call). Linear in the line; the walk may stop at any cell.
class CursorCsv {
public:
    explicit CursorCsv(std::string_view linha);
    // The next cell, or false once every cell has been given.
    bool proxima(std::string_view& celula);
    // Whether the cell just given lies in the cursor's buffer (it had quotes).
    bool decodificada() const { return decodificada_; }

private:
    std::string_view linha_;
    size_t pos_ = 0;
    bool fim_ = false;
    bool tem_aspas_ = false;
    bool decodificada_ = false;
    std::string buffer_;
};

// The cells of a line without quotes at the given columns (ascending, each once), as
// dividir_linha_csv would give them: celulas[k] receives the cell of column colunas[k]. Returns how
// many columns the line reaches (the rest stay as they were). Stops after the last column asked.
size_t celulas_nas_colunas(std::string_view linha, std::span<const size_t> colunas, std::string_view* celulas);

// `s` without Unicode white space at either end.
std::string_view aparar(std::string_view s);
// `s` without U+FEFF (byte-order marks) at its start, however many.
std::string_view sem_bom(std::string_view s);

// A cell (trimmed here) read as a decimal number: optional sign, digits with an optional "." and
// an optional exponent (also "inf", "infinity" and "nan"). Nothing when it does not read so; a
// value beyond the range of a double reads as an infinity or a zero, as it would when rounded.
std::optional<double> ler_numero(std::string_view celula);
// The same, kept only when finite and greater than 0.
std::optional<double> ler_positivo(std::string_view celula);

// ASCII-case-insensitive equality of a trimmed cell with a name (the process filter).
bool mesmo_nome_ascii(std::string_view celula, std::string_view nome);

}  // namespace zt::proof
