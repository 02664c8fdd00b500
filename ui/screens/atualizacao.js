// Updates (a section of the settings): look up the latest release, show what it brings, and
// install it. The core checks the package's signature before anything runs; while the installer
// runs, Zantor closes. A copy built without a release key is offered no check (it could only
// fail): the card says so. A copy the installer opened again after a failed update says here, first,
// what the installer said (the core keeps it until the next check).
import { html, useState, useEffect, useRef } from '../lib/preact.js';
import { invoke, SEM_CONEXAO } from '../lib/api.js';
import { ActionButton, Banner, Card, Icon } from '../lib/ui.js';

// foco: the page opened here (a failed update): the card is brought into view once it says so.
export function Atualizacao({ foco = false } = {}) {
  // undefined: not looked up yet; null: nothing newer; {versao, notas}: found and pending.
  const [achada, setAchada] = useState(undefined);
  const [erro, setErro] = useState(null);
  // A check under way: the offer it will replace is not shown meanwhile (an install then would
  // take that older offer, not what the check is about to find).
  const [verificando, setVerificando] = useState(false);
  // An install under way (download and signature check): no new check meanwhile.
  const [baixando, setBaixando] = useState(false);
  // null; 'aberto': the core answered that the installer started; 'fechou': the core went away
  // while installing (it ends once the installer has started, maybe before its answer got here).
  const [instalando, setInstalando] = useState(null);
  // undefined: not asked yet; else {automaticas, motivo, pagina, falhou}.
  const [estado, setEstado] = useState(undefined);
  useEffect(() => {
    invoke('atualizacao_estado').then(setEstado,
      () => setEstado({ automaticas: true, motivo: null, pagina: null, falhou: null }));
  }, []);
  const falhou = estado && estado.falhou;
  const mostrado = useRef(false);
  useEffect(() => {
    if (!foco || !falhou || mostrado.current) return;
    mostrado.current = true;
    const el = document.getElementById('atualizacoes');
    if (!el) return;
    el.scrollIntoView({ block: 'start' });
    el.classList.add('flash');
    setTimeout(() => el.classList.remove('flash'), 1600);
  }, [foco, falhou]);

  const verificar = async () => {
    setErro(null);
    setVerificando(true);
    try {
      setAchada(await invoke('atualizacao_verificar'));
      // The core has let the failed update's note go: the check says what is true now.
      setEstado((e) => e && { ...e, falhou: null });
    } catch (e) {
      setErro({ titulo: 'A verificação falhou', texto: String(e) });
    } finally {
      setVerificando(false);
    }
  };
  const instalar = async () => {
    setErro(null);
    setBaixando(true);
    try {
      await invoke('atualizacao_instalar');
      setInstalando('aberto');
    } catch (e) {
      if (e === SEM_CONEXAO) {
        setInstalando('fechou');
        return;
      }
      // The core does not keep a failed update: a new check is needed before another try.
      setAchada(undefined);
      setErro({ titulo: 'Nada foi instalado', texto: String(e) });
    } finally {
      setBaixando(false);
      setEstado((e) => e && { ...e, falhou: null });
    }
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

  return html`<${Card} title="Atualizações" id="atualizacoes"
    subtitle="O Zantor confere a assinatura do pacote antes de instalar qualquer coisa.">
    <div class="update-state" data-testid="atualizacao" aria-live="polite">
      ${falhou && html`<div data-testid="atualizacao-falhou"><${Banner} tone="erro"
        title=${`A atualização para ${falhou.versao} não foi instalada`}>
        <p>${falhou.motivo}</p>
        <p>Por isso o Zantor foi aberto de novo. Tente de novo em “Verificar atualização”, aqui em
          Configurações.</p></${Banner}></div>`}
      <div class="update-check">
        ${achada === null && !verificando ? html`<p class="update-ok"><${Icon} name="ok" /> Você já tem a versão mais recente.</p>`
          : html`<p class="dim">${achada === undefined && !erro && !instalando
            ? 'Verifique se há uma versão mais nova do Zantor.' : ''}</p>`}
        <${ActionButton} label="Verificar atualização" busyLabel="Verificando…" icon="relogio"
          run=${verificar} disabled=${!!instalando || baixando || estado === undefined} />
      </div>
      ${achada && !instalando && !verificando && html`<div class="update-found">
        <div class="update-head">
          <h3>Versão ${achada.versao} disponível</h3>
          <${ActionButton} label="Instalar" busyLabel="Baixando e conferindo…" tone="primary" icon="play"
            run=${instalar} />
        </div>
        ${achada.notas ? html`<p class="update-notes">${achada.notas}</p>`
          : html`<p class="dim">Esta versão não trouxe notas.</p>`}
        <p class="dim">Ao instalar, o Zantor desfaz o que está aplicado e fecha enquanto o instalador roda.</p>
      </div>`}
      ${instalando === 'aberto' && html`<${Banner} tone="ok" title="Instalador aberto">
        <p>O Zantor fecha enquanto a nova versão é instalada.</p></${Banner}>`}
      ${instalando === 'fechou' && html`<${Banner} tone="info" title="O Zantor fechou durante a instalação">
        <p>Ele fecha quando o instalador abre. Se a nova versão não abrir sozinha, abra o Zantor de novo.</p></${Banner}>`}
      ${erro && html`<${Banner} tone="erro" title=${erro.titulo}><p>${erro.texto}</p></${Banner}>`}
    </div>
  </${Card}>`;
}

// An address as a person types it: without "https://" and a lone final "/".
const semEsquema = (u) => String(u).replace(/^https:\/\//, '').replace(/^([^/]*)\/$/, '$1');

// The core's sentence as the page shows it: a capital first letter and a full stop.
function frase(texto) {
  const t = String(texto || '');
  if (!t) return '';
  const f = t[0].toUpperCase() + t.slice(1);
  return /[.!?]$/.test(f) ? f : f + '.';
}
