// machine, reg and data-dir commands.
#include <cstdio>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "agent/base/data_dir.h"
#include "common/json.h"
#include "platform/registry.h"
#include "platform/simulated/machine.h"
#include "tools/dev/command.h"

namespace zt::dev {

namespace {

// The first accessor that yields a value decides the form, and raw hexadecimal is the fallback for
// the rest. A DWORD of 255 shows as "255 (0xff)", and the bytes 1 and 255 as "01ff".
std::string show(const reg::Value& v) {
    if (auto s = v.as_string()) return *s;
    if (auto d = v.as_dword()) return fmt::format("{} (0x{:x})", *d, *d);
    if (auto q = v.as_qword()) return fmt::format("{} (0x{:x})", *q, *q);
    if (auto m = v.as_multi_sz()) return json::dump(json::Json(*m));
    std::string hex;
    for (auto b : v.data) hex += fmt::format("{:02x}", b);
    return hex;
}

// Reads decimal, or hexadecimal after a lowercase "0x", and gives nullopt for text it can't use
// whole. "0x10" is parsed from "10" in base 16, giving 16.
std::optional<uint64_t> parse_number(const std::string& s) {
    try {
        size_t used = 0;
        uint64_t v = s.rfind("0x", 0) == 0 ? std::stoull(s.substr(2), &used, 16) : std::stoull(s, &used, 10);
        // stoull stops quietly at the first bad character, so the count used must match the
        // length: "12abc" uses 2 of 5 and is refused. It also accepts a leading minus and wraps,
        // turning "-1" into 18446744073709551615, hence the separate test for it.
        if (used != (s.rfind("0x", 0) == 0 ? s.size() - 2 : s.size()) || s.empty() || s[0] == '-') return std::nullopt;
        return v;
    } catch (...) {
        // stoull throws when there are no digits, as with an empty text or "0x" alone, and when
        // the number doesn't fit in 64 bits.
        return std::nullopt;
    }
}

// Turns the text of the command line into a value of the requested type, or an error worded for
// the user. It touches no registry state, so reg set can call it before changing anything.
Result<reg::Value> parse_value(reg::Type t, const std::string& data) {
    switch (t) {
        case reg::Type::Sz: return reg::Value::sz(data);
        case reg::Type::ExpandSz: return reg::Value::expand_sz(data);
        case reg::Type::Dword: {
            auto n = parse_number(data);
            // The range is tested before the cast, which would otherwise turn 4294967296 into 0.
            if (!n || *n > UINT32_MAX) return err("REG_DWORD precisa de um número de 0 a 4294967295");
            return reg::Value::dword(static_cast<uint32_t>(*n));
        }
        case reg::Type::Qword: {
            auto n = parse_number(data);
            if (!n) return err("REG_QWORD precisa de um número sem sinal");
            return reg::Value::qword(*n);
        }
        case reg::Type::MultiSz: {
            auto j = json::parse_strict(data);
            // An empty list passes and gives a value with no strings; a single element that isn't
            // a string refuses the whole list.
            if (!j || !j->is_array()) return err("REG_MULTI_SZ precisa de uma lista JSON de textos, ex.: [\"a\",\"b\"]");
            std::vector<std::string> items;
            for (const auto& e : *j) {
                if (!e.is_string()) return err("REG_MULTI_SZ precisa de uma lista JSON de textos");
                items.push_back(e.get<std::string>());
            }
            return reg::Value::multi_sz(items);
        }
        case reg::Type::Binary:
        case reg::Type::None: {
            // Two digits make one byte, so "0aff" becomes 10 and 255. Empty text is accepted and
            // gives a value without data.
            if (data.size() % 2) return err("dados binários em hexadecimal precisam de um número par de dígitos");
            std::vector<uint8_t> bytes;
            for (size_t i = 0; i < data.size(); i += 2) {
                auto n = parse_number("0x" + data.substr(i, 2));
                if (!n) return err("dados binários precisam ser hexadecimais");
                bytes.push_back(static_cast<uint8_t>(*n));
            }
            reg::Value v = reg::Value::binary(bytes);
            // Both cases share this branch, so the type asked for is put back over the one
            // binary() chose; without it a None value would be stored as Binary.
            v.type = t;
            return v;
        }
    }
    return err("tipo desconhecido");
}

// The `false` tells main not to ask for an existing machine, since this command is the one that
// creates it. Without --from the model is "gaming-pc".
Registrar machine_new({"machine new", "machine new PASTA [--from MODELO]   cria uma máquina simulada", false, {"from"},
                       [](const Args& a) {
                           if (a.words.size() != 1) return fail("uso: zantor-dev machine new PASTA [--from MODELO]");
                           auto r = sim::create_machine(a.words[0], a.option("from").value_or("gaming-pc"));
                           if (!r) return fail(r.error());
                           fmt::print("máquina simulada criada em {}\n", a.words[0]);
                           return 0;
                       }});

// With VALOR it reads that one value; without it, it lists the names in the key and reads each.
// The first failed read ends the command, after the lines already printed.
Registrar reg_get({"reg get", "reg get CHAVE [VALOR]               lê o registro (CHAVE como HKLM\\... ou HKCU\\...)", true, {},
                   [](const Args& a) {
                       if (a.words.empty() || a.words.size() > 2) return fail("uso: zantor-dev reg get CHAVE [VALOR]");
                       auto key = reg::split_key(a.words[0]);
                       if (!key) return fail(fmt::format("chave inválida: {} (comece com HKLM\\ ou HKCU\\)", a.words[0]));
                       std::vector<std::string> names;
                       if (a.words.size() == 2) {
                           names.push_back(a.words[1]);
                       } else {
                           auto l = reg::list_values(key->first, key->second);
                           if (!l) return fail(fmt::format("ler {}: {}", a.words[0], l.error().text()));
                           names = *l;
                       }
                       for (const auto& n : names) {
                           auto v = reg::get_value(key->first, key->second, n);
                           if (!v) return fail(fmt::format("ler {}\\{}: {}", a.words[0], n, v.error().text()));
                           // Tabs separate name, type and data. The default value of a key has an
                           // empty name, so it gets a visible label.
                           fmt::print("{}\t{}\t{}\n", n.empty() ? "(Padrão)" : n, reg::type_name(v->type), show(*v));
                       }
                       return 0;
                   }});

// Key, type and data are all checked before the first write, so a mistyped argument doesn't leave
// a new empty key behind.
Registrar reg_set({"reg set", "reg set CHAVE VALOR TIPO DADOS        grava no registro (TIPO: REG_SZ, REG_DWORD, ...)", true, {},
                   [](const Args& a) {
                       if (a.words.size() != 4) return fail("uso: zantor-dev reg set CHAVE VALOR TIPO DADOS");
                       auto key = reg::split_key(a.words[0]);
                       if (!key) return fail(fmt::format("chave inválida: {} (comece com HKLM\\ ou HKCU\\)", a.words[0]));
                       auto type = reg::type_from_name(a.words[2]);
                       if (!type) return fail(fmt::format("tipo desconhecido: {}", a.words[2]));
                       auto v = parse_value(*type, a.words[3]);
                       if (!v) return fail(v.error());
                       // Comes before set_value so that a value can be written under a key that
                       // doesn't exist yet.
                       if (auto r = reg::create_key(key->first, key->second); !r)
                           return fail(fmt::format("criar {}: {}", a.words[0], r.error().text()));
                       if (auto r = reg::set_value(key->first, key->second, a.words[1], *v); !r)
                           return fail(fmt::format("gravar {}\\{}: {}", a.words[0], a.words[1], r.error().text()));
                       return 0;
                   }});

Registrar machine_show({"machine show", "machine show                         mostra o estado inteiro da máquina (o texto de machine.json)",
                        true, {}, [](const Args& a) {
                            if (!a.words.empty()) return fail("uso: zantor-dev machine show");
                            fmt::print("{}\n", sim::read_state().dump(2));
                            return 0;
                        }});

// For programs outside this code that edit machine.json: prints "trancado" once the machine's
// lock is held and machine.json holds every change, and keeps both until a line (or the end) on
// the standard input.
Registrar machine_hold({"machine hold", "machine hold                         segura o trinco da máquina, com machine.json inteiro, até uma linha na entrada",
                        true, {}, [](const Args& a) {
                            if (!a.words.empty()) return fail("uso: zantor-dev machine hold");
                            sim::hold_machine([] {
                                fmt::print("trancado\n");
                                // Output to a pipe is buffered, so without this the waiting
                                // program would not see the word, while this side waits for its
                                // answer.
                                std::fflush(stdout);
                                std::string line;
                                // Also returns at the end of the input, so the wait ends if the
                                // other program closes the pipe or dies.
                                std::getline(std::cin, line);
                            });
                            return 0;
                        }});

Registrar prompt_cmd({"prompt", "prompt accept|decline|hang|accept-stuck o que o aviso de elevação do Windows responde", true, {},
                      [](const Args& a) {
                          // Refuses other words here, so only these four policies reach the
                          // simulated machine from this command.
                          if (a.words.size() != 1 || (a.words[0] != "accept" && a.words[0] != "decline" &&
                                                      a.words[0] != "hang" && a.words[0] != "accept-stuck"))
                              return fail("uso: zantor-dev prompt accept|decline|hang|accept-stuck");
                          sim::set_prompt_policy(a.words[0]);
                          return 0;
                      }});

// Needs a machine although it only prints a path, so data_dir() is called with the simulated
// machine already selected.
Registrar data_dir_cmd({"data-dir", "data-dir                             mostra a pasta de dados do programa", true, {},
                        [](const Args&) {
                            fmt::print("{}\n", data_dir());
                            return 0;
                        }});

}  // namespace

}  // namespace zt::dev
