// Updates (a section of the settings): look up the latest release, show what it brings, and
// install it. The core checks the package's signature before anything runs; once the installer
// takes over, Zantor closes. What runs and how the last check or install ended belong to the
// core, which publishes them ("zantor:atualizacao"): the card shows them whatever screen the
// player was on meanwhile, and the core runs one check or install at a time. A copy built without
// a release key is offered no check (it could only fail): the card says so. A copy the installer
// opened again after a failed update says here, first, what the installer said (the core keeps it
// until the next check, and drops it once that version runs).
import { html, useState, useEffect, useRef } from '../lib/preact.js';
import { follow, invoke, SEM_CONEXAO } from '../lib/api.js';
import { ActionButton, Banner, Card, Icon } from '../lib/ui.js';
import { frase } from '../lib/format.js';

const SEM_ESTADO = { automaticas: true, motivo: null, pagina: null, falhou: null, andamento: null, oferta: null,
  resultado: null, ordem: -1 };

// foco: the page opened here (a failed update): the card is brought into view once it says so,
// with the keyboard's focus on what it says.
export function Atualizacao({ foco = false } = {}) {
  // undefined: not asked yet; else the core's state (atualizacao_estado).
  const [estado, setEstado] = useState(undefined);
  // A command the core turned away without changing its state (another window started one).
  const [recusa, setRecusa] = useState(null);
  // The core went away while installing: it ends once the installer takes over, maybe before
  // its answer got here.
  const [fechou, setFechou] = useState(false);
  // The newest state wins: an answer on its way may be older than an event already here.
  const aplicar = (novo) => setEstado((velho) => (!velho || !novo || (novo.ordem ?? 0) >= (velho.ordem ?? -1)
    ? novo : velho));
  useEffect(() => follow('zantor:atualizacao', 'atualizacao_estado', aplicar, () => aplicar(SEM_ESTADO)), []);
  const falhou = estado && estado.falhou;
  const nota = useRef(null);
  const mostrado = useRef(false);
  useEffect(() => {
    if (!foco || !falhou || mostrado.current) return;
    mostrado.current = true;
    const el = document.getElementById('atualizacoes');
    if (!el) return;
    el.scrollIntoView({ block: 'start' });
    // What the installer said is read first; the next Tab reaches "Verificar atualização".
    if (nota.current) nota.current.focus({ preventScroll: true });
    el.classList.add('flash');
    setTimeout(() => el.classList.remove('flash'), 1600);
  }, [foco, falhou]);

  const rodar = (comando) => async () => {
    setRecusa(null);
    try {
      await invoke(comando);
    } catch (e) {
      if (e === SEM_CONEXAO && comando === 'atualizacao_instalar') {
        setFechou(true);
        return;
      }
      // The core's own end of the command is in its state; anything else is said here.
      const agora = await invoke('atualizacao_estado').catch(() => null);
      if (agora) aplicar(agora);
      if (!agora || !agora.resultado || agora.resultado.erro !== String(e)) setRecusa({ comando, texto: String(e) });
      return;
    }
    const agora = await invoke('atualizacao_estado').catch(() => null);
    if (agora) aplicar(agora);
  };

  if (estado && !estado.automaticas) {
    return html`<${Card} title="Atualizações" id="atualizacoes"
      subtitle="Versões novas chegam pelo instalador do Zantor.">
      <div class="update-state" data-testid="atualizacao">
        <p class="update-off"><${Icon} name="info" /> ${frase(estado.motivo)}</p>
        <p class="dim" data-testid="onde-baixar">${estado.pagina
          ? html`Para ter uma versão mais nova, baixe o instalador dela ${'(Zantor-<versão>.exe)'} na página do Zantor,${' '}
            <span class="mono">${semEsquema(estado.pagina)}</span>, e rode-o: ele substitui esta.`
          : 'Para ter uma versão mais nova, baixe o instalador dela (Zantor-<versão>.exe) de onde você baixou esta e '
            + 'rode-o: ele substitui esta.'}</p>
      </div>
    </${Card}>`;
  }

  const etapa = estado && estado.andamento ? estado.andamento.etapa : null;
  const oferta = estado && estado.oferta;
  const resultado = estado && estado.resultado;
  const instalou = !etapa && resultado && resultado.acao === 'instalar' && !resultado.erro;
  const verificando = etapa === 'verificando';
  // A failed update's note outranks an older "up to date": the note is what is true now.
  const emDia = !falhou && !etapa && !oferta && resultado && resultado.acao === 'verificar' && !resultado.erro;
  const convite = !etapa && !oferta && !resultado && !fechou;
  return html`<${Card} title="Atualizações" id="atualizacoes"
    subtitle="O Zantor confere a assinatura do pacote antes de instalar qualquer coisa.">
    <div class="update-state" data-testid="atualizacao" aria-live="polite">
      ${falhou && html`<div data-testid="atualizacao-falhou" tabindex="-1" ref=${nota}><${Banner} tone="erro"
        title=${`A atualização para ${falhou.versao} não foi instalada`}>
        <p>${falhou.motivo}</p>
        <p>Por isso o Zantor foi aberto de novo. Tente de novo em “Verificar atualização”, aqui em
          Configurações.</p></${Banner}></div>`}
      <div class="update-check">
        ${emDia ? html`<p class="update-ok"><${Icon} name="ok" /> Você já tem a versão mais recente.</p>`
          : html`<p class="dim">${convite ? 'Verifique se há uma versão mais nova do Zantor.' : ''}</p>`}
        <${ActionButton} label="Verificar atualização" busyLabel="Verificando…" icon="relogio"
          run=${rodar('atualizacao_verificar')} working=${verificando}
          disabled=${estado === undefined || fechou || instalou || (!!etapa && !verificando)} />
      </div>
      ${oferta && !instalou && !fechou && (!etapa || etapa === 'baixando') && html`<div class="update-found">
        <div class="update-head">
          <h3>Versão ${oferta.versao} disponível</h3>
          <${ActionButton} label="Instalar" busyLabel="Baixando e conferindo…" tone="primary" icon="play"
            run=${rodar('atualizacao_instalar')} working=${etapa === 'baixando'} />
        </div>
        ${oferta.notas ? html`<p class="update-notes">${oferta.notas}</p>`
          : html`<p class="dim">Esta versão não trouxe notas.</p>`}
        <p class="dim">Ao instalar, o Zantor desfaz o que está aplicado e fecha enquanto o instalador roda.</p>
      </div>`}
      ${etapa === 'instalador' && !fechou && html`<div data-testid="instalador-aberto"><${Banner} tone="info"
        title=${`Instalador da versão ${estado.andamento.versao || ''} aberto`}>
        <p>O Zantor desligou o que estava aplicado e fecha assim que o instalador começar a instalar. Se o
          instalador fechar antes disso, o Zantor volta a funcionar e diz aqui por quê.</p></${Banner}></div>`}
      ${instalou && !fechou && html`<${Banner} tone="ok" title="Instalador aberto">
        <p>O Zantor fecha enquanto a nova versão é instalada.</p></${Banner}>`}
      ${fechou && html`<${Banner} tone="info" title="O Zantor fechou durante a instalação">
        <p>Ele fecha quando o instalador abre. Se a nova versão não abrir sozinha, abra o Zantor de novo.</p></${Banner}>`}
      ${!etapa && resultado && resultado.erro && html`<${Banner} tone="erro"
        title=${resultado.acao === 'instalar' ? 'A atualização não foi instalada' : 'A verificação falhou'}>
        <p>${resultado.acao === 'instalar' ? semTitulo(resultado.erro) : frase(resultado.erro)}</p></${Banner}>`}
      ${recusa && html`<${Banner} tone="erro"
        title=${recusa.comando === 'atualizacao_instalar' ? 'A instalação não começou' : 'A verificação não começou'}>
        <p>${frase(recusa.texto)}</p></${Banner}>`}
    </div>
  </${Card}>`;
}

// An address as a person types it: without "https://" and a lone final "/".
const semEsquema = (u) => String(u).replace(/^https:\/\//, '').replace(/^([^/]*)\/$/, '$1');

// What a failed install says under its title, which already says that it was not installed.
const NAO_INSTALADA = 'a atualização não foi instalada: ';
const semTitulo = (erro) => frase(String(erro).startsWith(NAO_INSTALADA) ? String(erro).slice(NAO_INSTALADA.length) : erro);
