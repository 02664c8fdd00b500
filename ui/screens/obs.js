// OBS (a card of the settings): the port and password of OBS's WebSocket server, kept by Windows'
// Credential Manager, and the link's state in words. The password is only ever typed: the core
// never sends it back, and the field is emptied once it has been saved.
import { html, useState, useEffect, useRef } from '../lib/preact.js';
import { encerrado, invoke, on } from '../lib/api.js';
import { Badge, Banner, Card, ConfirmButton, Icon, Spinner, toast } from '../lib/ui.js';
import { number } from '../lib/format.js';

const PORTA_PADRAO = 4455;
// How often the card asks for the link's state: often just after a change, calmly otherwise.
const RAPIDO_MS = 1000;
const CALMO_MS = 4000;
const RAPIDO_POR_MS = 15000;

export function ObsCard() {
  const [st, setSt] = useState(null);  // the answer of obs_status: {configured, view}
  const [falha, setFalha] = useState(null);
  const [porta, setPorta] = useState('');
  const [senha, setSenha] = useState('');
  const [erroForm, setErroForm] = useState(null);
  const rapidoAte = useRef(0);
  const portaMexida = useRef(false);

  // The latest answer wins; one question at a time.
  const perguntando = useRef(false);
  const ler = async () => {
    if (perguntando.current) return;
    perguntando.current = true;
    try {
      const r = await invoke('obs_status');
      setSt(r);
      setFalha(null);
      if (!portaMexida.current) setPorta(String(r.view.port ?? PORTA_PADRAO));
    } catch (e) {
      setFalha(String(e));
    } finally {
      perguntando.current = false;
    }
  };
  useEffect(() => {
    let vivo = true;
    let timer = null;
    const ciclo = async () => {
      await ler();
      if (!vivo || encerrado()) return;
      timer = setTimeout(ciclo, Date.now() < rapidoAte.current ? RAPIDO_MS : CALMO_MS);
    };
    ciclo();
    // The program ended: nothing more to ask.
    const off = on('zantor:encerrado', () => clearTimeout(timer));
    return () => {
      vivo = false;
      clearTimeout(timer);
      off();
    };
  }, []);

  const [salvando, setSalvando] = useState(false);
  const salvar = async (e) => {
    if (e) e.preventDefault();
    if (salvando) return;
    setErroForm(null);
    const texto = porta.trim();
    if (!/^[0-9]{1,5}$/.test(texto) || Number(texto) > 65535) {
      setErroForm('Digite a porta do servidor WebSocket do OBS: um número de 1024 a 65535 (o padrão é 4455).');
      return;
    }
    setSalvando(true);
    try {
      const r = await invoke('obs_save', { port: Number(texto), password: senha });
      setSenha('');
      setSt(r);
      portaMexida.current = false;
      rapidoAte.current = Date.now() + RAPIDO_POR_MS;
      toast('ok', 'Porta e senha do OBS salvas. Conectando…');
    } catch (err) {
      setErroForm(String(err));
    } finally {
      setSalvando(false);
    }
  };
  const esquecer = async () => {
    setErroForm(null);
    try {
      const r = await invoke('obs_forget');
      setSt(r);
      setSenha('');
      portaMexida.current = false;
      setPorta(String(PORTA_PADRAO));
      rapidoAte.current = Date.now() + RAPIDO_POR_MS;
      toast('ok', 'Porta e senha do OBS apagadas.');
    } catch (err) {
      setErroForm(String(err));
    }
  };

  return html`<${Card} title="OBS Studio" id="obs"
    subtitle="Com o servidor WebSocket do OBS ligado (Ferramentas › Configurações do servidor WebSocket), o monitor ao vivo acompanha se a live perde quadros. Só neste PC (127.0.0.1).">
    ${st === null ? html`<div class="obs-state" data-testid="obs-estado">
        ${falha ? html`<${Banner} tone="erro" title="Não consegui ler o estado do OBS"><p>${falha}</p></${Banner}>`
          : html`<span class="dim"><${Spinner} /> Verificando…</span>`}
      </div>`
      : html`<${Estado} st=${st} />`}
    <form class="file-form obs-form" onSubmit=${salvar} autocomplete="off">
      <div class="obs-fields">
        <div class="obs-field">
          <label for="obs-porta">Porta</label>
          <input id="obs-porta" class="input mono" type="text" inputmode="numeric" maxlength="5" spellcheck="false"
            autocomplete="off" value=${porta}
            onInput=${(e) => { portaMexida.current = true; setPorta(e.currentTarget.value); }} />
        </div>
        <div class="obs-field obs-field-wide">
          <label for="obs-senha">Senha do servidor WebSocket</label>
          <input id="obs-senha" class="input" type="password" autocomplete="new-password" spellcheck="false"
            placeholder=${st && st.configured ? 'guardada — digite para trocar' : 'deixe vazia se o OBS não pede'}
            value=${senha} onInput=${(e) => setSenha(e.currentTarget.value)} />
        </div>
      </div>
      <div class="field-row obs-actions">
        <button type="submit" class="btn btn-primary" disabled=${salvando} aria-busy=${salvando ? 'true' : 'false'}>
          ${salvando ? html`<${Spinner} />` : html`<${Icon} name="ok" size=${16} />`}
          <span>${salvando ? 'Salvando…' : 'Salvar'}</span></button>
        <${ConfirmButton} label="Esquecer" question="Apagar a porta e a senha guardadas?" confirmLabel="Apagar"
          busyLabel="Apagando…" icon="lixeira" run=${esquecer} disabled=${!st || !st.configured} />
      </div>
    </form>
    ${erroForm && html`<${Banner} tone="erro" title="Nada foi mudado"><p>${erroForm}</p></${Banner}>`}
  </${Card}>`;
}

// The link's state in words, as obs_status gives it.
function Estado({ st }) {
  const v = st.view;
  let icone = 'info';
  let tom = '';
  let texto;
  let detalhe = null;
  switch (v.state) {
    case 'connected':
      icone = 'ok';
      tom = 'ok';
      texto = html`Conectado ao OBS${v.obsVersion ? ' ' + v.obsVersion : ''} <span class="dim">(obs-websocket ${v.wsVersion || '?'}, porta ${v.port})</span>`;
      break;
    case 'connecting':
      texto = html`<${Spinner} /> Conectando ao OBS na porta ${v.port}…`;
      icone = null;
      break;
    case 'waiting':
      icone = 'relogio';
      texto = 'Esperando o OBS abrir.';
      detalhe = v.message;
      break;
    case 'authFailed':
      icone = 'alerta';
      tom = 'erro';
      texto = 'O OBS recusou a conexão.';
      detalhe = v.message;
      break;
    case 'error':
      icone = 'alerta';
      tom = 'erro';
      texto = 'Não consegui falar com o OBS.';
      detalhe = v.message;
      break;
    default:
      texto = st.configured ? 'Porta e senha guardadas; o Zantor vai se conectar em instantes.'
        : 'Não configurado: informe a porta e a senha do servidor WebSocket do OBS.';
  }
  return html`<div class=${'obs-state' + (tom ? ' obs-' + tom : '')} data-testid="obs-estado" aria-live="polite">
    <p class="obs-line">${icone && html`<${Icon} name=${icone} />`}<span class="obs-text">${texto}
      ${v.state === 'connected' && v.streaming && html`<${Badge} tone="accent">Transmitindo</${Badge}>`}
      ${v.state === 'connected' && v.reconnecting && html`<${Badge} tone="warn">Reconectando</${Badge}>`}</span></p>
    ${detalhe && html`<p class="obs-detail" data-testid="obs-mensagem">${detalhe}</p>`}
    ${v.state === 'connected' && html`<p class="obs-detail dim">
      ${fmt(v.activeFps, 0)} fps · renderização ${fmt(v.avgRenderMs, 2)} ms por quadro</p>`}
  </div>`;
}

function fmt(n, casas) {
  return typeof n === 'number' ? number(n, casas, 0) : '–';
}
