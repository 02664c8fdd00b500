// "DNS": how fast the current DNS server and six public resolvers answer, and the switch to one
// of them (or back to what the network card used before), which Windows asks the user to allow.
// Only a resolver that answered here is offered; after any switch the new servers are measured
// once: none answering is said plainly (a PC without DNS is offline), a first one that does not
// answer while another does is a warning (Windows asks the next, each new name takes longer),
// with the way back at hand.
import { html, useRef, useState } from '../../lib/preact.js';
import { invoke } from '../../lib/api.js';
import { ActionButton, Badge, Banner, Card, ConfirmButton, Empty } from '../../lib/ui.js';
import { ms } from './rede.js';

export function Dns({ id }) {
  const [medicao, setMedicao] = useState(null);
  const [erro, setErro] = useState(null);
  // The outcome of the last switch: {tom, titulo, texto, voltar}; voltar offers the way back.
  const [troca, setTroca] = useState(null);
  const [trocando, setTrocando] = useState(false);
  // Switches begun so far: a measurement asked before the latest one began measured the servers
  // from before it, and its answer is dropped (the switch measures the new ones itself).
  const trocas = useRef(0);

  const medir = async () => {
    setErro(null);
    const desde = trocas.current;
    try {
      const m = await invoke('dns_medir');
      if (trocas.current === desde) setMedicao(m);
    } catch (e) {
      if (trocas.current === desde) setErro(String(e));
    }
  };

  const aplicar = async (idDns, nome) => {
    trocas.current += 1;
    setTroca(null);
    setTrocando(true);
    try {
      let atual;
      try {
        atual = await invoke('dns_aplicar', { id: idDns });
      } catch (e) {
        setTroca({ tom: 'erro', titulo: 'O DNS não foi trocado', texto: String(e) });
        return;
      }
      const voltou = idDns === 'auto';
      const feito = voltou
        ? `A placa de rede voltou ao DNS de antes. Agora: ${atual.join(', ') || 'nenhum servidor informado'}.`
        : `Agora o Windows usa ${nome}: ${atual.join(', ')}.`;
      setMedicao((m) => m && {
        ...m,
        atual,
        atualMs: undefined,
        atualCadaMs: undefined,
        podeVoltar: !voltou,
        linhas: m.linhas.map((l) => ({ ...l, atual: atual.length > 0 && l.ips[0] === atual[0] })),
      });
      setTroca({ tom: 'info', titulo: 'Conferindo se o DNS novo responde…', texto: feito });
      // The new servers, measured once: a DNS that does not answer leaves the PC offline; when
      // only the first is dead, Windows goes on to the next, late on every new name.
      try {
        const m = await invoke('dns_medir');
        setMedicao(m);
        const cada = Array.isArray(m.atualCadaMs) ? m.atualCadaMs : [m.atualMs];
        const responde = cada.findIndex((v) => Number.isFinite(v));
        if (m.atual.length > 0 && responde > 0) {
          setTroca({
            tom: 'warn',
            titulo: voltou ? 'O primeiro DNS de antes não responde' : 'O primeiro DNS novo não responde',
            texto: `${feito} O primeiro (${m.atual[0]}) não respondeu daqui; o Windows passa a perguntar ao `
              + `seguinte (${m.atual[responde]}, que respondeu em ${ms(cada[responde])}), então a internet funciona, `
              + `mas cada endereço novo demora mais para abrir. `
              + (voltou ? 'Confira o roteador.' : 'Volte ao automático ou escolha outro DNS.'),
            voltar: !voltou,
          });
        } else if (m.atual.length === 0 || responde < 0) {
          const nenhum = m.atual.length > 1 ? 'Mas nenhum deles respondeu daqui' : 'Mas ele não respondeu daqui';
          setTroca({
            tom: 'erro',
            titulo: voltou ? 'O DNS de antes não responde' : 'O DNS novo não responde',
            texto: voltou
              ? `${feito} ${nenhum}: enquanto for assim, o PC fica sem internet. Confira o roteador.`
              : `${feito} ${nenhum}: enquanto for assim, o PC fica sem internet. Volte ao automático.`,
            voltar: !voltou,
          });
        } else {
          setTroca({ tom: 'ok', titulo: 'DNS trocado', texto: `${feito} Respondeu em ${ms(m.atualMs)}.` });
        }
      } catch (e) {
        setTroca({ tom: 'warn', titulo: 'DNS trocado', texto: `${feito} Não deu para conferir se ${atual.length > 1 ? 'eles respondem' : 'ele responde'}: ${String(e)}` });
      }
    } finally {
      setTrocando(false);
    }
  };

  const voltar = html`<${ConfirmButton} small tone="secondary" label="Voltar ao automático"
    busyLabel="Aguardando o Windows…" disabled=${trocando} question="Devolver o DNS de antes à placa de rede?" run=${() => aplicar('auto')} />`;

  const algumAtual = medicao && medicao.linhas.some((l) => l.atual);
  return html`<${Card} id=${id} title="DNS" className="dns"
    subtitle="Quanto cada servidor de DNS demora para responder daqui. Trocar pede permissão ao Windows."
    actions=${html`<${ActionButton} label=${medicao ? 'Medir de novo' : 'Medir DNS'} busyLabel="Medindo… (até 5 s)"
      icon="relogio" tone=${medicao ? 'secondary' : 'primary'} run=${medir} disabled=${trocando} />`}>
    ${erro && html`<${Banner} tone="erro" title="A medição falhou"><p>${erro}</p></${Banner}>`}
    ${!medicao && !erro && html`<${Empty} icon="relogio">Meça para ver qual DNS responde mais rápido na sua conexão.</${Empty}>`}
    ${medicao && html`<div data-testid="dns">
      ${Array.isArray(medicao.atualCadaMs) && medicao.atual.length > 1
        ? html`<p class="dns-now">Seu DNS agora: ${medicao.atual.map((a, i) => html`${i > 0 ? ', ' : ''}<span class="mono">${a}</span>${' '}<span
            class="dim">(${Number.isFinite(medicao.atualCadaMs[i]) ? ms(medicao.atualCadaMs[i]) : 'sem resposta'})</span>`)}</p>`
        : html`<p class="dns-now">Seu DNS agora: <span class="mono">${medicao.atual.length ? medicao.atual.join(', ') : 'não informado'}</span>
        ${medicao.atual.length > 0 && html` <span class="dim">(${medicao.atualMs === undefined ? 'meça de novo para ver o tempo'
          : medicao.atualMs === null ? 'sem resposta' : ms(medicao.atualMs)})</span>`}</p>`}
      <table class="rows dns-table">
        <thead class="sr-only"><tr><th>Servidor</th><th>Tempo</th><th>Ação</th></tr></thead>
        <tbody>
          ${medicao.linhas.map((l, i) => html`<tr key=${l.id} class=${l.atual ? 'dns-current' : ''} data-dns=${l.id}>
            <td><div class="dns-name">${l.nome}${i === 0 && l.ms !== null && html` <${Badge} tone="ok">mais rápido</${Badge}>`}
              ${l.atual && html` <${Badge} tone="accent">atual</${Badge}>`}</div>
              <div class="dim small mono">${l.ips.join(' · ')}</div></td>
            <td class="dns-ms">${l.ms === null ? html`<span class="dim">sem resposta</span>` : ms(l.ms)}</td>
            <td class="dns-act">${!l.atual && l.ms !== null && html`<${ConfirmButton} small tone="secondary" label="Usar este"
              busyLabel="Aguardando o Windows…" question=${`Trocar o DNS da placa de rede para ${l.nome}?`}
              disabled=${trocando} run=${() => aplicar(l.id, l.nome)} />`}</td>
          </tr>`)}
        </tbody>
      </table>
      ${(medicao.podeVoltar || algumAtual) && !(troca && troca.voltar) && html`<div class="dns-back">
        <p class="dim small">Volta aos servidores que a placa usava antes da primeira troca (ou aos do roteador).</p>
        ${voltar}
      </div>`}
    </div>`}
    ${troca && html`<${Banner} tone=${troca.tom} title=${troca.titulo} actions=${troca.voltar ? voltar : null}>
      <p data-testid="dns-troca">${troca.texto}</p></${Banner}>`}
  </${Card}>`;
}
