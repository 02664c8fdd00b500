// Settings: the automatic mode (on or off, its Turbo mode, the games it recognises and the ones
// the user adds), start with Windows, the live view's interval, OBS and the updates. Each switch
// shows what the core answered, never what was merely asked.
import { html, useState, useEffect } from '../lib/preact.js';
import { follow, invoke, invokePublished, latest } from '../lib/api.js';
import { ActionButton, Badge, Banner, Card, Empty, Icon, Radios, Spinner, Switch, toast } from '../lib/ui.js';
import { MODE_NAMES, gameName } from '../lib/format.js';
import { Atualizacao } from './atualizacao.js';
import { EscolhaIntervalo, segundos, useIntervalo } from './intervalo.js';
import { ObsCard } from './obs.js';

// The games the automatic mode recognises by themselves (the program's own list, in its order).
export const JOGOS_CONHECIDOS = [
  'cs2.exe', 'dota2.exe', 'r5apex.exe', 'r5apex_dx12.exe', 'RocketLeague.exe', 'RainbowSix.exe',
  'Overwatch.exe', 'VALORANT-Win64-Shipping.exe', 'FortniteClient-Win64-Shipping.exe', 'League of Legends.exe',
  'eldenring.exe', 'Cyberpunk2077.exe', 'GTA5.exe', 'GTA5_Enhanced.exe', 'cod.exe', 'TslGame.exe',
  'PUBG-Win64-Shipping.exe', 'Minecraft.Windows.exe', 'RobloxPlayerBeta.exe', 'Marvel-Win64-Shipping.exe',
  'DeltaForceClient-Win64-Shipping.exe', 'Aion2.exe', 'PokeMMO.exe', 'bf6.exe', 'Warframe.x64.exe',
  'destiny2.exe', 'HELLDIVERS2.exe', 'ArcRaiders.exe', 'TheFinals.exe', 'HogwartsLegacy.exe',
  'HogwartsLegacy-Win64-Shipping.exe', 'RDR2.exe', 'FC26.exe', 'FC25.exe', 'eFootball.exe',
  'Palworld-Win64-Shipping.exe', 'witcher3.exe', 'ForzaHorizon5.exe', 'MonsterHunterWilds.exe', 'Starfield.exe',
  'GenshinImpact.exe', 'ZenlessZoneZero.exe', 'StarRail.exe', 'NBA2K26.exe', 'Rust.exe', 'Tarkov.exe',
  'EscapeFromTarkov.exe', 'FortniteLauncher.exe',
];

const MODOS = [
  { id: 'competitivo', nome: 'Competitivo', texto: 'Para partidas em que cada quadro conta.' },
  { id: 'jogo-live', nome: 'Jogo + Live', texto: 'Para jogar e transmitir ao mesmo tempo.' },
];
const NOME_MODO = MODE_NAMES;

// anchor: a card to bring into view ("atualizacoes": the page opened after a failed update).
export function Configuracoes({ anchor } = {}) {
  return html`<div class="screen-grid">
    <${ModoAutomatico} />
    <div class="two-cols">
      <${JogosVigiados} />
      <div class="stack">
        <${InicioWindows} />
        <${IntervaloAoVivo} />
        <${ObsCard} />
        <${Atualizacao} foco=${anchor === 'atualizacoes'} />
      </div>
    </div>
  </div>`;
}

function ModoAutomatico() {
  const [st, setSt] = useState(latest('zantor:auto') || null);
  const [falha, setFalha] = useState(null);
  const [ocupado, setOcupado] = useState(null);
  useEffect(() => {
    return follow('zantor:auto', 'auto_get', setSt, (e) => setFalha(String(e)));
  }, []);

  const ligar = async (enabled) => {
    setOcupado('enabled');
    try {
      setSt(await invokePublished('zantor:auto', 'auto_set', { enabled }));
      toast('ok', enabled ? 'Modo automático ligado.' : 'Modo automático desligado.');
    } catch (e) {
      toast('erro', String(e));
    } finally {
      setOcupado(null);
    }
  };
  const escolher = async (mode) => {
    setOcupado('modo');
    try {
      await invoke('auto_modo', { mode });
      toast('ok', `O modo automático vai usar o Turbo ${NOME_MODO[mode]}.`);
    } catch (e) {
      toast('erro', String(e));
    } finally {
      // What is in force now, whatever happened to the file.
      try {
        setSt(await invokePublished('zantor:auto', 'auto_get'));
      } catch (e) {
        /* the event keeps the screen current */
      }
      setOcupado(null);
    }
  };

  if (!st) {
    return html`<${Card} title="Modo automático">
      ${falha ? html`<${Banner} tone="erro" title="Não consegui ler o modo automático"><p>${falha}</p></${Banner}>`
        : html`<div class="loading"><${Spinner} /> Carregando…</div>`}
    </${Card}>`;
  }
  return html`<${Card} title="Modo automático" id="modo-automatico"
    subtitle="Liga o Turbo sozinho quando um jogo abre e desliga 15 segundos depois que ele fecha."
    actions=${html`<label class="switch-label">
      <span>${st.enabled ? 'Ligado' : 'Desligado'}</span>
      <${Switch} checked=${st.enabled} busy=${ocupado === 'enabled'} disabled=${ocupado === 'modo'}
        label="Modo automático" onChange=${ligar} /></label>`}>
    <div class="auto-now" data-testid="auto-agora" aria-live="polite">
      <${Icon} name=${st.game ? 'play' : 'relogio'} />
      <span>${!st.enabled ? 'Desligado: o Turbo só muda quando você mandar.'
        : st.game ? html`Jogo aberto: <strong title=${st.game}>${gameName(st.game)}</strong>` : 'Aguardando um jogo abrir.'}</span>
      ${st.turboOn && html`<${Badge} tone="accent">Turbo ${NOME_MODO[st.mode] || st.mode}</${Badge}>`}
      ${st.turboOn && html`<${Badge}>${st.byAuto ? 'ligado pelo automático' : 'ligado por você'}</${Badge}>`}
    </div>
    ${st.lastError && html`<${Banner} tone="erro" title="O modo automático não conseguiu ligar o Turbo">
      <p>${st.lastError}</p></${Banner}>`}
    <div class="setting-row">
      <div>
        <h3>Turbo que o automático liga</h3>
        <p class="dim">${st.escolhido ? `Escolhido: ${NOME_MODO[st.escolhido]}.`
          : 'Sem escolha: Jogo + Live quando o OBS está aberto, senão Competitivo.'}</p>
      </div>
      <${Radios} label="Turbo do modo automático" value=${st.escolhido} busy=${ocupado === 'modo'}
        disabled=${ocupado === 'enabled'} onChange=${escolher}
        options=${MODOS.map((m) => ({ value: m.id, text: m.nome, title: m.texto }))} />
    </div>
  </${Card}>`;
}

function JogosVigiados() {
  const [lista, setLista] = useState(null);
  const [padrao, setPadrao] = useState('');
  const [verTodos, setVerTodos] = useState(false);
  useEffect(() => {
    invoke('watch_only_get').then(setLista, (e) => toast('erro', String(e)));
  }, []);
  const adicionar = async (e) => {
    if (e) e.preventDefault();
    try {
      const l = await invoke('watch_only_add', { pattern: padrao.trim() });
      setLista(l);
      setPadrao('');
      toast('ok', 'Jogo adicionado à lista.');
    } catch (err) {
      toast('erro', String(err));
    }
  };
  const remover = async (p) => {
    try {
      setLista(await invoke('watch_only_remove', { pattern: p }));
      toast('ok', `${p} saiu da lista.`);
    } catch (err) {
      toast('erro', String(err));
    }
  };
  const conhecidos = verTodos ? JOGOS_CONHECIDOS : JOGOS_CONHECIDOS.slice(0, 12);
  return html`<${Card} title="Jogos" id="jogos"
    subtitle="O automático reconhece os jogos da lista do Zantor e os que você adicionar aqui.">
    <h3 class="sub-head">Seus jogos</h3>
    <form class="file-form" onSubmit=${adicionar}>
      <label for="padrao-jogo">Nome do executável (use * para qualquer trecho, ex.: MeuJogo*.exe)</label>
      <div class="field-row">
        <input id="padrao-jogo" class="input mono" type="text" spellcheck="false" autocomplete="off"
          placeholder="MeuJogo*.exe" value=${padrao} maxlength="128" onInput=${(e) => setPadrao(e.currentTarget.value)} />
        <${ActionButton} label="Adicionar" busyLabel="Adicionando…" run=${adicionar} disabled=${!padrao.trim()} />
      </div>
    </form>
    ${lista === null ? html`<div class="loading"><${Spinner} /> Carregando…</div>`
      : lista.length === 0 ? html`<${Empty}>Nenhum jogo adicionado por você.</${Empty}>`
      : html`<ul class="chip-list" aria-label="Seus jogos">
        ${lista.map((p) => html`<li key=${p} class="chip"><span class="mono">${p}</span>
          <button type="button" class="chip-x" aria-label=${'Tirar ' + p + ' da lista'} onClick=${() => remover(p)}>
            <${Icon} name="erro" size=${12} /></button></li>`)}
      </ul>`}
    <h3 class="sub-head">Reconhecidos pelo Zantor <span class="dim">${JOGOS_CONHECIDOS.length}</span></h3>
    <ul class="chip-list" aria-label="Jogos reconhecidos pelo Zantor">
      ${conhecidos.map((g) => html`<li key=${g} class="chip chip-muted"><span class="mono">${g}</span></li>`)}
    </ul>
    <button type="button" class="btn btn-ghost btn-small" onClick=${() => setVerTodos(!verTodos)}>
      ${verTodos ? 'Mostrar menos' : `Mostrar todos os ${JOGOS_CONHECIDOS.length}`}</button>
  </${Card}>`;
}

function InicioWindows() {
  const [ligado, setLigado] = useState(null);
  const [ocupado, setOcupado] = useState(false);
  useEffect(() => {
    invoke('inicio_windows').then(setLigado, (e) => toast('erro', String(e)));
  }, []);
  const mudar = async (v) => {
    setOcupado(true);
    try {
      const agora = await invoke('inicio_windows_definir', { ligar: v });
      setLigado(agora);
      if (agora === v) toast('ok', v ? 'O Zantor vai abrir com o Windows, na bandeja.' : 'O Zantor não abre mais com o Windows.');
      else toast('erro', 'O Windows não guardou a mudança.');
    } catch (e) {
      toast('erro', String(e));
    } finally {
      setOcupado(false);
    }
  };
  return html`<${Card} title="Iniciar com o Windows" id="inicio-windows"
    subtitle="Abre o Zantor escondido na bandeja, perto do relógio, quando você entra no Windows.">
    <div class="setting-row">
      <span>${ligado === null ? 'Verificando…' : ligado ? 'Ligado' : 'Desligado'}</span>
      <${Switch} checked=${!!ligado} busy=${ocupado} disabled=${ligado === null} label="Iniciar com o Windows"
        onChange=${mudar} />
    </div>
  </${Card}>`;
}

function IntervaloAoVivo() {
  const ms = useIntervalo();
  return html`<${Card} title="Monitor ao vivo" id="intervalo"
    subtitle="De quanto em quanto tempo o monitor lê o PC enquanto a tela ao vivo está aberta.">
    <div class="setting-row">
      <span data-testid="intervalo-atual">${ms === null ? 'Lendo…' : `Uma leitura a cada ${segundos(ms)}`}</span>
      <${EscolhaIntervalo} rotulo="Intervalo do monitor ao vivo" />
    </div>
  </${Card}>`;
}
