// "DNS": how fast the current DNS server and six public resolvers answer, and the switch to one
// of them (or back to what the network card used before), which Windows asks the user to allow.
// Only a resolver that answered here is offered; after any switch the new servers are measured
// once: none answering is said plainly (a PC without DNS is offline), a first one that does not
// answer while another does is a warning (Windows asks the next, each new name takes longer),
// with the way back at hand. The way back is said as what the program can vouch for: the copy of
// the servers from before that only administrators write ("voltou ao DNS de antes" only when the
// servers it holds are the ones Windows uses after it); without that copy, the servers the
// program's own record names are shown as not confirmed, and go back only with the user's "Sim".
// A switch or a way back that fails is measured again: one Windows stopped after its first
// servers is said as such, with the way back at hand.
import { html, useRef, useState } from '../../lib/preact.js';
import { invoke } from '../../lib/api.js';
import { ActionButton, Badge, Banner, Card, ConfirmButton, Empty } from '../../lib/ui.js';
import { frase } from '../../lib/format.js';
import { ms } from './rede.js';

// What "Voltar ao automático" puts back, as the last measurement found it: the sealed copy's
// servers (confirmado; none: the automatic ones), else the record's, not confirmed; and the card
// it belongs to (the one the program switched, which may no longer carry the traffic).
function caminhoDeVolta(medicao) {
  const v = medicao && medicao.voltar;
  if (!v || typeof v !== 'object') return null;
  const p = v.placa && typeof v.placa === 'object' ? v.placa : {};
  const placa = {
    nome: typeof p.nome === 'string' && p.nome ? p.nome : null,
    internet: p.internet !== false,
    estaticos: Array.isArray(p.estaticos) ? p.estaticos : [],
    daTroca: p.daTroca === true,
    pelaMetade: p.pelaMetade === true,
  };
  if (v.selo === 'lido' && Array.isArray(v.selado)) {
    return { confirmado: true, servidores: v.selado, placa, trocada: true };
  }
  const registro = Array.isArray(v.registro);
  return { confirmado: false, servidores: registro ? v.registro : [], selo: v.selo, placa, trocada: registro };
}

const lista = (l) => l.join(', ');
// The card in words: by its name when it is not the one carrying the traffic.
const aPlaca = (placa) => (!placa || placa.internet ? 'a placa de rede'
  : placa.nome ? `a placa de rede “${placa.nome}”` : 'a outra placa de rede');
const maiuscula = (t) => t.charAt(0).toUpperCase() + t.slice(1);
// "à placa" and "na placa", as Portuguese joins them.
const aAPlaca = (placa) => 'à' + aPlaca(placa).slice(1);
const naPlaca = (placa) => 'n' + aPlaca(placa);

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

  // modo: 'trocar' (a resolver of the table), 'voltar' ("auto"), 'repor' (the servers the user
  // confirmed). volta: the way back as the last measurement knew it, for the words after it.
  const aplicar = async (modo, { idDns, nome, servidores, volta } = {}) => {
    trocas.current += 1;
    const attempt = trocas.current;
    setTroca(null);
    setTrocando(true);
    try {
      let atual;
      try {
        atual = modo === 'repor'
          ? await invoke('dns_repor', { servidores })
          : await invoke('dns_aplicar', { id: modo === 'voltar' ? 'auto' : idDns });
      } catch (e) {
        await failed(modo, frase(String(e)), attempt);
        return;
      }
      const voltou = modo !== 'trocar';
      const agora = atual.join(', ') || 'nenhum servidor informado';
      const placa = volta ? volta.placa : null;
      const P = maiuscula(aPlaca(placa));
      // Whether Windows now asks these servers (their order kept): first, for the card carrying the
      // traffic; among the PC's servers, for another card.
      const comeca = (l) => l.length > 0 && l.every((a, i) => atual[i] === a);
      const contem = (l) => l.length > 0 && atual.some((_, k) => l.every((a, i) => atual[k + i] === a));
      const confere = (l) => (!placa || placa.internet ? comeca(l) : contem(l));
      let feito;
      let tomFeito = 'ok';
      let repor = null;  // the record's servers, still to offer
      if (modo === 'trocar') {
        feito = `Agora o Windows usa ${nome}: ${atual.join(', ')}.`;
      } else if (modo === 'repor') {
        const um = servidores.length === 1;
        if (confere(servidores)) {
          feito = `${P} usa de novo ${um ? 'o servidor' : 'os servidores'} que você confirmou. Agora: ${agora}.`;
        } else {
          feito = `${um ? 'O servidor' : 'Os servidores'} que você confirmou (${lista(servidores)}) `
            + `${um ? 'não ficou' : 'não ficaram'} ${naPlaca(placa)}. Agora: ${agora}.`;
          tomFeito = 'warn';
        }
      } else if (volta && volta.confirmado && (volta.servidores.length === 0 || confere(volta.servidores))) {
        feito = `${P} voltou ao DNS de antes. Agora: ${agora}.`;
      } else if (volta && volta.confirmado) {
        feito = `${P} não voltou ${volta.servidores.length === 1 ? 'ao servidor' : 'aos servidores'} de antes `
          + `(${lista(volta.servidores)}). Agora: ${agora}.`;
        tomFeito = 'warn';
      } else {
        feito = `${P} agora usa o DNS automático (o do roteador). Agora: ${agora}.`;
        if (volta && volta.servidores.length > 0) {
          feito += ` O DNS de antes não pôde ser confirmado: o registro do Zantor diz ${lista(volta.servidores)}.`;
          repor = volta.servidores;
          tomFeito = 'warn';
        }
      }
      const deAntes = modo === 'repor' ? 'confirmado' : volta && volta.confirmado ? 'de antes' : 'automático';
      setMedicao((m) => m && {
        ...m,
        atual,
        atualMs: undefined,
        atualCadaMs: undefined,
        podeVoltar: !voltou,
        voltar: voltou ? null : m.voltar,
        linhas: m.linhas.map((l) => ({ ...l, atual: atual.length > 0 && l.ips[0] === atual[0] })),
      });
      setTroca({ tom: 'info', titulo: 'Conferindo se o DNS novo responde…', texto: feito, repor });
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
            titulo: voltou ? `O primeiro DNS ${deAntes} não responde` : 'O primeiro DNS novo não responde',
            texto: `${feito} O primeiro (${m.atual[0]}) não respondeu daqui; o Windows passa a perguntar ao `
              + `seguinte (${m.atual[responde]}, que respondeu em ${ms(cada[responde])}), então a internet funciona, `
              + `mas cada endereço novo demora mais para abrir. `
              + (voltou ? 'Confira o roteador.' : 'Volte ao automático ou escolha outro DNS.'),
            voltar: !voltou,
            repor,
          });
        } else if (m.atual.length === 0 || responde < 0) {
          const nenhum = m.atual.length > 1 ? 'Mas nenhum deles respondeu daqui' : 'Mas ele não respondeu daqui';
          setTroca({
            tom: 'erro',
            titulo: voltou ? `O DNS ${deAntes} não responde` : 'O DNS novo não responde',
            texto: voltou
              ? `${feito} ${nenhum}: enquanto for assim, o PC fica sem internet. Confira o roteador.`
              : `${feito} ${nenhum}: enquanto for assim, o PC fica sem internet. Volte ao automático.`,
            voltar: !voltou,
            repor,
          });
        } else {
          setTroca({ tom: tomFeito, titulo: 'DNS trocado', texto: `${feito} Respondeu em ${ms(m.atualMs)}.`, repor });
        }
      } catch (e) {
        setTroca({ tom: 'warn', titulo: 'DNS trocado', texto: `${feito} Não deu para conferir se ${atual.length > 1 ? 'eles respondem' : 'ele responde'}: ${String(e)}`, repor });
      }
    } finally {
      setTrocando(false);
    }
  };

  // A switch or a way back that failed: Windows may have stopped part way through the command
  // line, so the card is measured again and the words follow what it holds. A card left with only
  // the first servers keeps its way back, offered at once.
  const failed = async (modo, reason, attempt) => {
    const isSwitch = modo === 'trocar';
    setTroca({ tom: 'info', titulo: 'Conferindo a placa de rede…', texto: reason });
    let m = null;
    try {
      m = await invoke('dns_medir');
    } catch {
      m = null;
    }
    if (trocas.current !== attempt) return;
    if (m) setMedicao(m);
    const volta = m && caminhoDeVolta(m);
    if (!(m && m.podeVoltar && volta && volta.placa.pelaMetade)) {
      // The reason says what the card holds when Windows changed it at all.
      setTroca({ tom: 'erro', titulo: isSwitch ? 'A troca do DNS falhou' : 'A volta do DNS falhou', texto: reason });
      return;
    }
    const { placa, servidores } = volta;
    const um = servidores.length === 1;
    const offer = volta.confirmado
      ? (servidores.length
        ? `“Voltar ao automático” devolve ${aAPlaca(placa)} ${um ? 'o servidor' : 'os servidores'} de antes: ${lista(servidores)}.`
        : `“Voltar ao automático” devolve ${aAPlaca(placa)} o DNS automático (o do roteador), que ela usava antes.`)
      : `“Voltar ao automático” passa ${aPlaca(placa)} para o DNS automático (o do roteador)`
        + (servidores.length ? `; o registro do Zantor diz que antes ${um ? 'era' : 'eram'} ${lista(servidores)}, `
          + 'mas o Zantor não pôde confirmar.' : '.');
    setTroca({
      tom: 'erro',
      titulo: isSwitch ? 'A troca do DNS parou no meio' : 'A volta do DNS parou no meio',
      texto: `${reason} ${offer}${isSwitch ? ' Ou tente a troca de novo.' : ''}`,
      voltar: true,
    });
  };

  // The user's "no" to the record's servers: the program stops offering them.
  const esquecer = async (servidores, placa) => {
    trocas.current += 1;  // a measurement asked before it still saw the record
    try {
      await invoke('dns_esquecer', { servidores });
    } catch (e) {
      setTroca({ tom: 'erro', titulo: 'O registro não foi esquecido', texto: frase(String(e)) });
      return;
    }
    setMedicao((m) => m && { ...m, podeVoltar: false, voltar: m.voltar && { ...m.voltar, registro: null } });
    setTroca({
      tom: 'ok',
      titulo: 'DNS de antes esquecido',
      texto: `O Zantor não vai mais oferecer ${servidores.length === 1 ? 'o servidor' : 'os servidores'} `
        + `${lista(servidores)}. ${maiuscula(aPlaca(placa))} continua no DNS automático (o do roteador).`,
    });
  };

  const volta = caminhoDeVolta(medicao);
  const placa = volta ? volta.placa : null;
  const reporBotao = (servidores) => html`<${ConfirmButton} small tone="secondary"
    label=${`Pôr de volta ${lista(servidores)}`} busyLabel="Aguardando o Windows…" disabled=${trocando}
    question=${`Pôr ${naPlaca(placa)} ${lista(servidores)}? O Zantor não pôde confirmar que `
      + `${servidores.length === 1 ? 'era esse' : 'eram esses'}.`}
    run=${() => aplicar('repor', { servidores, volta })} />`;
  const esquecerBotao = (servidores) => html`<${ConfirmButton} small tone="secondary"
    label=${servidores.length === 1 ? 'Não era esse' : 'Não eram esses'} busyLabel="Esquecendo…" disabled=${trocando}
    question=${`Esquecer ${lista(servidores)}? O Zantor deixa de oferecer ${servidores.length === 1 ? 'pô-lo' : 'pô-los'} `
      + 'de volta.'}
    run=${() => esquecer(servidores, placa)} />`;
  const voltar = html`<${ConfirmButton} small tone="secondary" label="Voltar ao automático"
    busyLabel="Aguardando o Windows…" disabled=${trocando}
    question=${volta && volta.confirmado
      ? (volta.servidores.length ? `Devolver ${aAPlaca(placa)} o DNS de antes (${lista(volta.servidores)})?`
        : `Devolver ${aAPlaca(placa)} o DNS automático de antes?`)
      : `Passar ${aPlaca(placa)} para o DNS automático (o do roteador)?`}
    run=${() => aplicar('voltar', { volta })} />`;
  // The way back in words, and its buttons: the record's servers offered only as not confirmed;
  // on a card already on the automatic servers, to put back or to let go.
  const naoConfirmado = volta && !volta.confirmado && volta.servidores.length > 0;
  const noAutomatico = naoConfirmado && placa.estaticos.length === 0;
  const um = volta && volta.servidores.length === 1;
  const copia = volta && volta.selo === 'ilegivel' ? 'não pôde ser lida' : 'não está lá';
  // With no card switched, a card on what a switch of the program sets can still go to the
  // automatic servers (a switch whose records were both lost); one on servers of its own is not
  // the program's.
  const soDaTabela = volta && placa.internet && placa.daTroca;
  const caminho = volta && (volta.trocada || soDaTabela) && html`<div class="dns-back" data-testid="dns-volta">
    <p class="dim small">${placa.internet ? ''
      : `O DNS que o Zantor trocou está ${naPlaca(placa)}, mas a internet agora passa por outra placa. `}${
      placa.pelaMetade ? `${maiuscula(aPlaca(placa))} ficou só com ${lista(placa.estaticos)}: uma troca do DNS parou no `
        + 'meio. ' : ''}${
      !volta.confirmado && volta.servidores.length === 0
        ? `Passa ${aPlaca(placa)} para o DNS automático (o do roteador).`
        : volta.confirmado
          ? (volta.servidores.length
            ? `Volta ${um ? 'ao servidor' : 'aos servidores'} que ${placa.internet ? 'a placa' : aPlaca(placa)} usava `
              + `antes da primeira troca: ${lista(volta.servidores)}.`
            : `Volta ao DNS automático (o do roteador), que ${placa.internet ? 'a placa' : aPlaca(placa)} usava antes `
              + 'da primeira troca.')
          : noAutomatico
            ? `${maiuscula(aPlaca(placa))} usa o DNS automático (o do roteador). O registro do Zantor diz que antes `
              + `${um ? 'era' : 'eram'} ${lista(volta.servidores)}, mas a cópia que só administradores gravam ${copia}, `
              + 'então o Zantor não pôde confirmar. '
              + `Se ${um ? 'esse for mesmo o seu, ponha-o' : 'esses forem mesmo os seus, ponha-os'} de volta; `
              + `se não, ${um ? 'esqueça-o' : 'esqueça-os'}.`
            : `O Zantor não pôde confirmar o DNS de antes: o registro dele diz ${lista(volta.servidores)}, mas a cópia `
              + `que só administradores gravam ${copia}. `
              + `Se ${um ? 'esse for mesmo o seu, ponha-o' : 'esses forem mesmo os seus, ponha-os'} de volta; `
              + 'se não, volte ao automático.'}</p>
    ${naoConfirmado && reporBotao(volta.servidores)}
    ${noAutomatico ? esquecerBotao(volta.servidores) : voltar}
  </div>`;

  // A switch of the card carrying the traffic that stopped after this row's first server: it can
  // be tried again.
  const cutShortRow = (l) => placa && placa.internet && placa.pelaMetade && placa.estaticos.length === 1
    && placa.estaticos[0] === l.ips[0];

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
            <td class="dns-act">${(!l.atual || cutShortRow(l)) && l.ms !== null && html`<${ConfirmButton} small tone="secondary" label="Usar este"
              busyLabel="Aguardando o Windows…" question=${`Trocar o DNS da placa de rede para ${l.nome}?`}
              disabled=${trocando} run=${() => aplicar('trocar', { idDns: l.id, nome: l.nome })} />`}</td>
          </tr>`)}
        </tbody>
      </table>
      ${caminho && !(troca && (troca.voltar || troca.repor)) && caminho}
    </div>`}
    ${troca && html`<${Banner} tone=${troca.tom} title=${troca.titulo}
      actions=${troca.voltar ? (naoConfirmado ? html`${reporBotao(volta.servidores)}${voltar}` : voltar)
        : troca.repor ? html`${reporBotao(troca.repor)}${esquecerBotao(troca.repor)}` : null}>
      <p data-testid="dns-troca">${troca.texto}</p></${Banner}>`}
  </${Card}>`;
}
