// System messages of a Brazilian-Portuguese Windows, for the codes the simulated machine produces.
#include "platform/error.h"

#include <fmt/format.h>

namespace zt {

std::string os_message(uint32_t code) {
    switch (code) {
        case 0: return "A operação foi concluída com êxito.";
        case 1: return "Função incorreta.";
        case 2: return "O sistema não pode encontrar o arquivo especificado.";
        case 3: return "O sistema não pode encontrar o caminho especificado.";
        case 5: return "Acesso negado.";
        case 6: return "O identificador é inválido.";
        case 8: return "Não há armazenamento suficiente disponível para processar este comando.";
        case 32: return "O arquivo já está sendo usado por outro processo.";
        case 80: return "O arquivo existe.";
        case 87: return "O parâmetro está incorreto.";
        case 112: return "Não há espaço suficiente no disco.";
        case 122: return "A área de dados passada para uma chamada de sistema é muito pequena.";
        case 123: return "A sintaxe do nome do arquivo, do nome do diretório ou do rótulo do volume está incorreta.";
        case 145: return "O diretório não está vazio.";
        case 183: return "Não é possível criar um arquivo já existente.";
        case 193: return "%1 não é um aplicativo Win32 válido.";
        case 206: return "O nome do arquivo ou a extensão é muito grande.";
        case 234: return "Há mais dados disponíveis.";
        case 259: return "Não há mais dados disponíveis.";
        case 267: return "O nome do diretório é inválido.";
        case 1060: return "O serviço especificado não existe como serviço instalado.";
        case 1117: return "A solicitação não pôde ser realizada devido a um erro do dispositivo de E/S.";
        case 1168: return "Elemento não encontrado.";
        case 1223: return "A operação foi cancelada pelo usuário.";
        case 1338: return "A estrutura do descritor de segurança é inválida.";
        case 1460: return "Esta operação retornou porque o período de tempo limite expirou.";
        default: return fmt::format("Erro desconhecido 0x{:08X}.", code);
    }
}

}  // namespace zt
