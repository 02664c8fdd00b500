// "Memória": how much RAM is free, the heavy applications the user could close, and the polite
// close of one (its windows are asked to close; Windows, games and anti-cheat are never offered).
import { html, useState, useEffect, useRef } from '../lib/preact.js';
import { invoke } from '../lib/api.js';
import { ActionButton, Badge, Banner, Card, ConfirmButton, Empty, Spinner, toast } from '../lib/ui.js';
import { number } from '../lib/format.js';

const emGb = (mb) => number(mb / 1024, 1) + ' GB';
const emMb = (mb) => (mb >= 1024 ? emGb(mb) : number(mb) + ' MB');

function Barra({ st }) {
  const usado = Math.max(0, st.totalMb - st.livreMb);
  const tom = st.usoPct >= 90 ? 'bad' : st.usoPct >= 75 ? 'warn' : 'ok';
  return html`<div class="mem-status" data-testid="memoria-status">
    <div class="mem-figs">
      <span class="mem-big">${st.usoPct}%</span>
      <span class="dim">${emGb(usado)} em uso de ${emGb(st.totalMb)} · ${emGb(st.livreMb)} livres</span>
    </div>
    <div class=${'mem-bar tone-' + tom} role="meter" aria-label="Memória em uso" aria-valuemin="0" aria-valuemax="100"
      aria-valuenow=${st.usoPct}><span style=${{ width: Math.min(100, st.usoPct) + '%' }}></span></div>
  </div>`;
}

export function Memoria({ id }) {
  const [st, setSt] = useState(null);
  const [lista, setLista] = useState(null);
  const [carregando, setCarregando] = useState(true);
  const [erro, setErro] = useState(null);
  const [liberado, setLiberado] = useState(null);
  const vivo = useRef(true);
  useEffect(() => () => { vivo.current = false; }, []);

  const atualizar = async () => {
    setErro(null);
    setCarregando(true);
    try {
      const [s, l] = await Promise.all([invoke('memoria_status'), invoke('memoria_pesados')]);
      if (!vivo.current) return;
      setSt(s);
      setLista(l);
    } catch (e) {
      if (vivo.current) setErro(String(e));
    } finally {
      if (vivo.current) setCarregando(false);
    }
  };
  useEffect(() => { atualizar(); }, []);

  const fechar = async (nome) => {
    try {
      const mb = await invoke('memoria_fechar', { nome });
      if (!vivo.current) return;
      setLiberado({ nome, mb });
      toast('ok', mb > 0 ? `${nome} fechou e liberou ${emMb(mb)}.` : `${nome} não liberou memória (talvez peça para salvar).`);
      await atualizar();
    } catch (e) {
      toast('erro', String(e));
    }
  };

  return html`<${Card} id=${id} title="Memória" className="memoria"
    subtitle="Quanto de RAM sobra e quais programas abertos mais ocupam. Fechar pede ao programa para sair, como o X da janela."
    actions=${html`<${ActionButton} label="Atualizar" busyLabel="Lendo…" icon="atualizar" run=${atualizar} />`}>
    ${st && html`<${Barra} st=${st} />`}
    ${erro && html`<${Banner} tone="erro" title="Não deu para ler a memória"><p>${erro}</p></${Banner}>`}
    ${liberado && html`<p class=${liberado.mb > 0 ? 'mem-freed' : 'mem-freed mem-kept'} role="status" data-testid="memoria-liberado">
      ${liberado.mb > 0 ? `Fechar ${liberado.nome} liberou ${emMb(liberado.mb)}.`
        : `${liberado.nome} ainda está aberto ou não devolveu memória: veja se ele pediu para salvar algo.`}</p>`}
    ${carregando && !lista && html`<p class="dim" role="status"><${Spinner} /> Lendo os programas abertos…</p>`}
    ${lista && lista.length === 0 && html`<${Empty} icon="ok">Nenhum programa aberto passa de 150 MB. Nada pesado para fechar.</${Empty}>`}
    ${lista && lista.length > 0 && html`<table class="rows mem-table" data-testid="memoria-pesados">
      <thead><tr><th>Programa</th><th>Memória</th><th>Processos</th><th></th></tr></thead>
      <tbody>${lista.map((p) => html`<tr key=${p.nome}>
        <td class="mem-name">${p.nome}${p.motivo && html`<div class="dim small">${p.motivo}</div>`}</td>
        <td class="mem-mb">${emMb(p.mb)}</td>
        <td class="dim">${p.processos}</td>
        <td class="mem-act">${p.podeFechar
          ? html`<${ConfirmButton} label="Fechar" confirmLabel="Fechar agora" busyLabel="Fechando…"
              question=${`Fechar ${p.nome}? O que não estiver salvo pode se perder.`} run=${() => fechar(p.nome)} />`
          : html`<${Badge} tone="muted">${p.motivo ? 'feche as abas' : 'feche pelo próprio programa'}</${Badge}>`}</td>
      </tr>`)}</tbody>
    </table>`}
  </${Card}>`;
}
