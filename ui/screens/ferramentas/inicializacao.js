// "Inicialização": what Windows starts at logon, by origin, with a suggestion for each item and
// the switch for the items of the user's own account (the rest only changes with administrator
// rights, in the Task Manager).
import { html, useEffect, useState } from '../../lib/preact.js';
import { invoke } from '../../lib/api.js';
import { ActionButton, Badge, Banner, Card, Empty, Spinner, Switch } from '../../lib/ui.js';

const ORIGENS = [
  ['Usuario', 'Registro do seu usuário'],
  ['PastaUsuario', 'Pasta Inicializar do seu usuário'],
  ['Maquina', 'Registro de todos os usuários'],
  ['Maquina32', 'Registro de todos os usuários (32 bits)'],
  ['PastaTodos', 'Pasta Inicializar de todos os usuários'],
];
const SUGESTAO = {
  PodeDesligar: { tone: 'warn', texto: 'Pode desligar' },
  DeixeLigado: { tone: 'ok', texto: 'Deixe ligado' },
};

export function Inicializacao({ id }) {
  const [itens, setItens] = useState(null);
  const [erro, setErro] = useState(null);
  const [ocupado, setOcupado] = useState(null);  // the key of the item being switched
  const [falha, setFalha] = useState(null);

  const listar = async () => {
    setErro(null);
    try {
      setItens(await invoke('inicializacao_listar'));
    } catch (e) {
      setErro(String(e));
    }
  };
  useEffect(() => { listar(); }, []);

  const definir = async (item, ligar) => {
    const chave = item.origem + '/' + item.nome;
    setFalha(null);
    setOcupado(chave);
    try {
      await invoke('inicializacao_definir', { nome: item.nome, origem: item.origem, ligar });
      setItens((l) => l.map((i) => (i.origem + '/' + i.nome === chave ? { ...i, ligado: ligar } : i)));
    } catch (e) {
      setFalha({ nome: item.nome, texto: String(e) });
    } finally {
      setOcupado(null);
    }
  };

  const sugeridos = itens ? itens.filter((i) => i.ligado && i.sugestao === 'PodeDesligar').length : 0;
  return html`<${Card} id=${id} title="Inicialização" className="startup"
    subtitle="O que abre junto com o Windows. Desligar aqui não apaga nada: o item só deixa de abrir sozinho."
    actions=${html`<${ActionButton} label="Atualizar" busyLabel="Lendo…" icon="atualizar" run=${listar} small />`}>
    ${erro && html`<${Banner} tone="erro" title="Não deu para ler a inicialização"><p>${erro}</p></${Banner}>`}
    ${!itens && !erro && html`<p class="loading"><${Spinner} /> Lendo o que inicia com o Windows…</p>`}
    ${itens && itens.length === 0 && html`<${Empty} icon="ok">Nada inicia com o Windows além do próprio sistema.</${Empty}>`}
    ${itens && itens.length > 0 && html`<div data-testid="inicializacao">
      <p class="small" data-testid="inicializacao-resumo">${sugeridos === 0 ? 'Nenhum item ligado precisa abrir depois.'
        : sugeridos === 1 ? '1 item ligado pode abrir só quando você for usar.' : `${sugeridos} itens ligados podem abrir só quando você for usar.`}</p>
      ${falha && html`<${Banner} tone="erro" title=${`"${falha.nome}" não mudou`}><p data-testid="inicializacao-falha">${falha.texto}</p></${Banner}>`}
      ${ORIGENS.map(([origem, titulo]) => {
        const doGrupo = itens.filter((i) => i.origem === origem);
        if (doGrupo.length === 0) return null;
        return html`<div key=${origem} class="startup-group" data-origem=${origem}>
          <h3 class="sub-head">${titulo}</h3>
          <table class="rows tool-table">
            <tbody>
              ${doGrupo.map((i) => {
                const chave = i.origem + '/' + i.nome;
                const s = SUGESTAO[i.sugestao];
                return html`<tr key=${chave} data-item=${i.nome}>
                  <td><div class="startup-name">${i.nome}
                    ${s && html` <${Badge} tone=${s.tone}>${s.texto}</${Badge}>`}</div>
                    ${i.motivo && html`<div class="dim small">${i.motivo}</div>`}
                    ${i.comando && html`<div class="dim small mono startup-cmd" title=${i.comando}>${i.comando}</div>`}</td>
                  <td class="startup-act">${i.sem_admin
                    ? html`<${Switch} checked=${i.ligado} busy=${ocupado === chave} disabled=${ocupado !== null && ocupado !== chave}
                        label=${'Abrir com o Windows: ' + i.nome} onChange=${(v) => definir(i, v)} />`
                    : html`<span class=${'small ' + (i.ligado ? '' : 'dim')}>${i.ligado ? 'Ligado' : 'Desligado'}</span>
                        <div class="dim small">muda no Gerenciador de Tarefas</div>`}</td>
                </tr>`;
              })}
            </tbody>
          </table>
        </div>`;
      })}
    </div>`}
  </${Card}>`;
}
