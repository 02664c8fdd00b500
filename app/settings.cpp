#include "app/settings.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/base/data_dir.h"
#include "agent/base/json_file.h"
#include "agent/live/monitor_shared.h"
#include "common/json.h"
#include "common/text.h"
#include "common/winpath.h"
#include "platform/fs.h"

namespace zt::app {

namespace {

constexpr size_t kMaxDepth = 128;
// Far above the largest settings file the program writes (under 100 bytes).
constexpr uint64_t kMaxSettingsBytes = 64 * 1024;

enum class FieldType { Bool, TextOrNull, Count, TextList };

struct FieldSpec {
    std::string_view key;
    FieldType type;
    bool required;
};

// One top-level value of a settings file, read as a stream: an object whose listed keys hold
// scalars of their type, or for a text list an array of texts (each key at most once, unlisted
// keys skipped whatever they hold), or an array holding the listed fields in order. Linear in the
// text and bounded in depth, however the file was made.
class SettingsReader : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit SettingsReader(std::span<const FieldSpec> fields) : fields_(fields), values_(fields.size()) {}

    bool ok() const { return !failed_ && finished_; }
    const std::vector<std::optional<json::Json>>& values() const { return values_; }

    bool null() override { return scalar(json::Json(nullptr)); }
    bool boolean(bool v) override { return scalar(json::Json(v)); }
    bool number_integer(number_integer_t v) override { return scalar(json::Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(json::Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return scalar(json::Json(v)); }
    bool string(string_t& v) override { return scalar(json::Json(std::move(v))); }
    bool binary(binary_t&) override { return fail(); }

    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        if (depth_ != 1) return true;
        current_ = -1;
        for (size_t i = 0; i < fields_.size(); ++i) {
            if (fields_[i].key == k) {
                if (values_[i]) return fail();  // a listed key given twice
                current_ = static_cast<int>(i);
            }
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return fail(); }

private:
    bool fail() {
        failed_ = true;
        return false;
    }

    // The slot a value at the top level goes to: a listed key's, the next array element's, or
    // none (an unlisted key). Fails for an array longer than the field list.
    bool slot(int& out) {
        if (top_is_object_) {
            out = current_;
            current_ = -1;
            return true;
        }
        if (next_element_ >= fields_.size()) return false;
        out = static_cast<int>(next_element_++);
        return true;
    }

    bool scalar(json::Json v) {
        if (depth_ == 0) return fail();  // the top-level value must be an object or an array
        if (list_ >= 0) {
            if (!v.is_string()) return fail();
            values_[static_cast<size_t>(list_)]->push_back(std::move(v));
            return true;
        }
        if (depth_ > 1) return true;
        int at = -1;
        if (!slot(at)) return fail();
        if (at < 0) return true;
        const auto& f = fields_[static_cast<size_t>(at)];
        const bool fits = f.type == FieldType::Bool       ? v.is_boolean()
                          : f.type == FieldType::Count    ? v.is_number_unsigned()
                          : f.type == FieldType::TextList ? false
                                                          : (v.is_string() || v.is_null());
        if (!fits) return fail();
        values_[static_cast<size_t>(at)] = std::move(v);
        return true;
    }

    bool open(bool object) {
        if (list_ >= 0) return fail();  // a text list holds texts only
        if (depth_ == 0) {
            top_is_object_ = object;
        } else if (depth_ == 1) {
            int at = -1;
            if (!slot(at)) return fail();
            if (at >= 0) {
                // A listed field holds an array only when it is a text list.
                if (object || fields_[static_cast<size_t>(at)].type != FieldType::TextList) return fail();
                values_[static_cast<size_t>(at)] = json::Json::array();
                list_ = at;
            }
        }
        if (++depth_ > kMaxDepth) return fail();
        return true;
    }

    bool close() {
        list_ = -1;  // only a text list's own end can close a container while it is open
        if (--depth_ == 0) {
            finished_ = true;
            if (!top_is_object_ && next_element_ == 0) return fail();  // empty array
        }
        return true;
    }

    std::span<const FieldSpec> fields_;
    std::vector<std::optional<json::Json>> values_;
    size_t depth_ = 0;
    bool top_is_object_ = true;
    int current_ = -1;
    int list_ = -1;  // the text list being read, while its array is open
    size_t next_element_ = 0;
    bool failed_ = false;
    bool finished_ = false;
};

// The fields' values, or none when the text is not a valid settings file.
std::optional<std::vector<std::optional<json::Json>>> read_record(std::string_view bytes,
                                                                  std::span<const FieldSpec> fields) {
    // The JSON library would skip a byte-order mark; the files never have one.
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
        static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF)
        return std::nullopt;
    // The JSON library takes a NUL byte for the end of the text, so whatever follows it would go
    // unseen; no JSON text holds one.
    if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
    SettingsReader reader(fields);
    bool parsed = false;
    try {
        parsed = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &reader, nlohmann::json::input_format_t::json,
                                           /*strict=*/true);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!parsed || !reader.ok()) return std::nullopt;
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].required && !reader.values()[i]) return std::nullopt;
    return reader.values();
}

constexpr std::array<FieldSpec, 2> kAutoFields{{{"enabled", FieldType::Bool, true},
                                                {"modo", FieldType::TextOrNull, false}}};
constexpr std::array<FieldSpec, 1> kFpsFields{{{"ligado", FieldType::Bool, true}}};
constexpr std::array<FieldSpec, 1> kIntervaloFields{{{"intervaloMs", FieldType::Count, true}}};
constexpr std::array<FieldSpec, 1> kNotasFields{{{"notas", FieldType::TextList, true}}};

std::string state_file(std::string_view name) { return winpath::join(data_subdir("state"), name); }

// A settings file that is ignored is left as it is, and says so once on standard error.
void diagnostic(const std::string& path, std::string_view why) {
    fmt::print(stderr, "[zantor] {} ignorado ({}); valem os padrões\n", path, why);
    std::fflush(stderr);
}

}  // namespace

std::string auto_arquivo() { return state_file("zantor.json"); }
std::string fps_arquivo() { return state_file("fps_aovivo.json"); }
std::string intervalo_arquivo() { return state_file("ao_vivo.json"); }
std::string notas_arquivo() { return state_file("notas_lidas.json"); }

std::optional<AutoFile> auto_read(std::string_view bytes) {
    auto v = read_record(bytes, kAutoFields);
    if (!v) return std::nullopt;
    AutoFile f;
    f.enabled = (*v)[0]->get<bool>();
    if ((*v)[1] && (*v)[1]->is_string()) {
        const auto& m = (*v)[1]->get_ref<const std::string&>();
        if (m == "competitivo" || m == "jogo-live") f.modo = m;
    }
    return f;
}

std::optional<bool> fps_read(std::string_view bytes) {
    auto v = read_record(bytes, kFpsFields);
    if (!v) return std::nullopt;
    return (*v)[0]->get<bool>();
}

std::optional<uint32_t> intervalo_read(std::string_view bytes) {
    auto v = read_record(bytes, kIntervaloFields);
    if (!v) return std::nullopt;
    const uint64_t ms = (*v)[0]->get<uint64_t>();
    if (ms < live::kMinIntervalMs || ms > live::kMaxIntervalMs) return std::nullopt;
    return static_cast<uint32_t>(ms);
}

bool nota_valida(std::string_view nota) {
    return !nota.empty() && nota.size() <= kNotaMaxBytes && text::is_valid_utf8(nota);
}

std::optional<std::vector<std::string>> notas_read(std::string_view bytes) {
    auto v = read_record(bytes, kNotasFields);
    if (!v) return std::nullopt;
    const json::Json& lista = *(*v)[0];
    if (lista.size() > kNotasMax) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& n : lista) {
        const auto& t = n.get_ref<const std::string&>();
        if (!nota_valida(t)) return std::nullopt;
        if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
    }
    return out;
}

AutoFile auto_parse(std::string_view bytes) { return auto_read(bytes).value_or(AutoFile{}); }
bool fps_parse(std::string_view bytes) { return fps_read(bytes).value_or(false); }

namespace {

// The bytes of a settings file, or none when it is missing, cannot be read or is far larger
// than any settings file (then it is not read at all, and one line says why it is ignored).
std::optional<std::string> settings_bytes(const std::string& path) {
    auto m = fs::metadata(path);
    if (!m) return std::nullopt;
    if (m->size > kMaxSettingsBytes) {
        diagnostic(path, fmt::format("{} bytes, mais que os {} de um arquivo de configurações", m->size, kMaxSettingsBytes));
        return std::nullopt;
    }
    auto bytes = fs::read_file(path);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

template <class T, class Parse>
T read_settings(const std::string& path, T defaults, Parse parse) {
    auto bytes = settings_bytes(path);
    if (!bytes) return defaults;
    auto v = parse(*bytes);
    if (!v) {
        diagnostic(path, "não é um arquivo de configurações válido");
        return defaults;
    }
    return *v;
}

}  // namespace

AutoFile auto_ler() {
    return read_settings(auto_arquivo(), AutoFile{}, [](std::string_view b) { return auto_read(b); });
}

bool fps_ler() {
    return read_settings(fps_arquivo(), false, [](std::string_view b) { return fps_read(b); });
}

uint32_t intervalo_ler() {
    return read_settings(intervalo_arquivo(), live::kDefaultIntervalMs,
                         [](std::string_view b) { return intervalo_read(b); });
}

std::vector<std::string> notas_ler() {
    return read_settings(notas_arquivo(), std::vector<std::string>{},
                         [](std::string_view b) { return notas_read(b); });
}

NotasNoArquivo notas_no_arquivo() {
    NotasNoArquivo out;
    const std::string path = notas_arquivo();
    auto m = fs::metadata(path);
    if (!m) {
        if (m.error().code != win_error::file_not_found && m.error().code != win_error::path_not_found)
            out.ilegivel = m.error();
        return out;
    }
    if (m->is_dir || m->size > kMaxSettingsBytes) {
        out.invalido = true;
        return out;
    }
    auto bytes = fs::read_file(path);
    if (!bytes) {
        if (bytes.error().code == win_error::file_not_found || bytes.error().code == win_error::path_not_found) return out;
        out.ilegivel = bytes.error();
        return out;
    }
    if (auto notas = notas_read(*bytes)) out.notas = std::move(*notas);
    else out.invalido = true;
    return out;
}

Result<std::string> notas_por_de_lado() {
    const std::string origem = notas_arquivo();
    for (int n = 1; n <= 99; ++n) {
        const std::string alvo =
            state_file(n == 1 ? std::string("notas_lidas-ilegivel.json") : fmt::format("notas_lidas-ilegivel-{}.json", n));
        auto moved = fs::rename_no_replace(origem, alvo);
        if (moved) return alvo;
        if (moved.error().code != win_error::already_exists && moved.error().code != win_error::file_exists)
            return err(moved.error().text());
    }
    return err(std::string("já há arquivos de notas postos de lado demais"));
}

std::string auto_serialize(const AutoFile& file) {
    json::Json j = json::Json::object();
    j["enabled"] = file.enabled;
    j["modo"] = file.modo ? json::Json(*file.modo) : json::Json(nullptr);
    return json::dump(j);
}

Status auto_salvar(const AutoFile& file) {
    const std::string path = auto_arquivo();
    auto w = json_write_atomic(path, auto_serialize(file), WriteSequence::Simple);
    if (!w) return err(w.error().os.text());
    return {};
}

Status intervalo_salvar(uint32_t ms) {
    auto w = json_write_atomic(intervalo_arquivo(), fmt::format("{{\"intervaloMs\":{}}}", ms), WriteSequence::Simple);
    if (!w) return err(w.error().os.text());
    return {};
}

namespace {

// The system's answer inside a sentence of ours: its text quoted without its final full stop, and
// its code ("o Windows respondeu \"Acesso negado\", erro 5").
std::string resposta_do_windows(const OsError& e) {
    std::string texto = e.message;
    while (!texto.empty() && (texto.back() == '.' || texto.back() == ' ' || texto.back() == '\r' || texto.back() == '\n'))
        texto.pop_back();
    if (texto.empty()) return fmt::format("erro {}", e.code);
    return fmt::format("o Windows respondeu \"{}\", erro {}", texto, e.code);
}

}  // namespace

Status notas_salvar(const std::vector<std::string>& notas) {
    json::Json j = json::Json::object();
    j["notas"] = notas;
    auto w = json_write_atomic(notas_arquivo(), json::dump(j), WriteSequence::Simple);
    if (!w) return err(resposta_do_windows(w.error().os));
    return {};
}

}  // namespace zt::app
