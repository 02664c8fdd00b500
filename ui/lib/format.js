// Texts for the screen. Everything from the core is shown as text, never as markup.

const dateTime = new Intl.DateTimeFormat('pt-BR', { dateStyle: 'short', timeStyle: 'medium' });
const time = new Intl.DateTimeFormat('pt-BR', { timeStyle: 'medium' });

// The page's own figures, written one way everywhere: a decimal comma, and the thousands point
// only from five digits on ("1000 Hz", "12.500"), as the program's own sentences write them.
const numberFormats = new Map();
export function number(v, digits = 0, minDigits = digits) {
  if (!Number.isFinite(v)) return '—';
  const key = digits + '/' + minDigits;
  let f = numberFormats.get(key);
  if (!f) {
    f = new Intl.NumberFormat('pt-BR', { maximumFractionDigits: digits, minimumFractionDigits: minDigits,
      useGrouping: 'min2' });
    numberFormats.set(key, f);
  }
  return f.format(v);
}

export const unixDateTime = (s) => (Number.isFinite(s) ? dateTime.format(new Date(s * 1000)) : '—');

// An ISO date and time ("2026-03-05T07:08:09Z") in local time; the text itself when unreadable.
export function isoDateTime(ts) {
  const d = new Date(ts);
  return Number.isNaN(d.getTime()) ? ts || '—' : dateTime.format(d);
}

// Journal stamps are UTC ISO texts; shown in local time, the day only when not today.
export function journalTime(ts) {
  const d = new Date(ts);
  if (Number.isNaN(d.getTime())) return ts || '';
  const today = new Date();
  return d.toDateString() === today.toDateString() ? time.format(d) : dateTime.format(d);
}

export const percent = (v) => (Number.isFinite(v) ? number(v, 1, 0) + '%' : '—');

// A JSON value in one short line: objects as "chave: valor" pairs, lists in brackets.
export function value(v) {
  const one = (x) => {
    if (x === null || x === undefined) return '—';
    if (typeof x === 'string') return x;
    if (typeof x === 'boolean') return x ? 'sim' : 'não';
    if (typeof x === 'number') return String(x);
    if (Array.isArray(x)) return '[' + x.map(one).join(', ') + ']';
    return Object.entries(x).map(([k, y]) => `${k}: ${typeof y === 'object' && y !== null ? JSON.stringify(y) : one(y)}`).join(', ');
  };
  const s = one(v);
  return s.length > 160 ? s.slice(0, 157) + '…' : s;
}

export const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

// The Turbo's modes by their names.
export const MODE_NAMES = { competitivo: 'Competitivo', 'jogo-live': 'Jogo + Live', 'dia-a-dia': 'Dia a dia',
  'pc-padrao': 'PC padrão' };

// A game by the title players know it by, from its executable's name (the program's own table of
// known games, as the phone panel and the live frame rate show them); any other by its file name
// without ".exe".
const GAME_TITLES = {
  cs2: 'Counter-Strike 2', cod: 'Call of Duty', gta5: 'GTA V', gta5_enhanced: 'GTA V', rdr2: 'Red Dead Redemption 2',
  fc25: 'EA FC 25', fc26: 'EA FC 26', aion2: 'Aion 2', r5apex: 'Apex Legends', r5apex_dx12: 'Apex Legends',
  tslgame: 'PUBG', 'pubg-win64-shipping': 'PUBG', witcher3: 'The Witcher 3', overwatch: 'Overwatch 2',
  eldenring: 'Elden Ring', rainbowsix: 'Rainbow Six Siege', rainbowsix_be: 'Rainbow Six Siege',
  rocketleague: 'Rocket League', cyberpunk2077: 'Cyberpunk 2077', forzahorizon5: 'Forza Horizon 5',
  genshinimpact: 'Genshin Impact', hogwartslegacy: 'Hogwarts Legacy', 'hogwartslegacy-win64-shipping': 'Hogwarts Legacy',
  robloxplayerbeta: 'Roblox', 'league of legends': 'League of Legends', 'minecraft.windows': 'Minecraft',
  monsterhunterwilds: 'Monster Hunter Wilds', 'marvel-win64-shipping': 'Marvel Rivals',
  'valorant-win64-shipping': 'Valorant', 'palworld-win64-shipping': 'Palworld',
  'fortniteclient-win64-shipping': 'Fortnite',
};
export function gameName(exe) {
  if (typeof exe !== 'string' || !exe) return '';
  const file = exe.split(/[\\/]/).pop();
  const stem = /\.(exe|EXE)$/.test(file) ? file.slice(0, -4) : file;
  const lower = stem.toLowerCase();
  if (GAME_TITLES[lower]) return GAME_TITLES[lower];
  if (lower.startsWith('fivem_')) return 'FiveM';
  if (lower.startsWith('redm_')) return 'RedM';
  return stem;
}

// A name as part of a file name on Windows: no character a file name may not hold, spaces as
// hyphens, no dot or hyphen at either end; "jogo" when nothing is left.
export function fileNamePart(name) {
  const part = String(name || '')
    .replace(/[<>:"/\\|?*\u0000-\u001f\u007f]/g, '')
    .trim()
    .replace(/\s+/g, '-')
    .slice(0, 80)
    .replace(/^[.-]+|[.-]+$/g, '');
  return part || 'jogo';
}

export const GROUPS = {
  process: 'Processos',
  power: 'Energia',
  service: 'Serviços',
  cleanup: 'Limpeza',
};

export const STATUS = {
  enabled: { text: 'Em vigor', tone: 'ok' },
  disabled: { text: 'Desligado', tone: 'muted' },
  skipped: { text: 'Ignorado', tone: 'warn' },
};

export const mebibytes = (bytes) => (Number.isFinite(bytes) ? number(bytes / 1048576, 1, 0) + ' MB' : '—');

// What each action changes, as a gamer reads it ("prioridade do processador: abaixo do normal").
export const ACTION_WHAT = {
  'A-PROC-PRIORITY': 'prioridade do processador',
  'A-PROC-ECOQOS': 'modo de eficiência',
  'A-PROC-CPUSET': 'núcleos do processador',
  'A-PROC-MEMPRIO': 'prioridade de memória',
  'A-PROC-WS-TRIM-COND': 'memória em uso',
  'A-PWR-PLAN': 'plano de energia',
  'A-GAME-MODE': 'Modo de Jogo do Windows',
  'A-PWR-LATENCY': 'economia de energia de USB e PCIe',
  'A-MOUSE-ACCEL-OFF': 'aceleração do mouse',
  'A-GAMEDVR-OFF': 'gravação do Xbox Game Bar',
  'A-PWR-PARK-RESTORE': 'estacionamento de núcleos',
  'A-TEMP-QUARANTINE': 'arquivos temporários antigos',
  'A-SVC-OEM-DISABLE': 'serviço do fabricante',
  'A-SEC-TWEAKPACK-REVERT': 'Memory Management',
};

// "desfeito" agreeing with what was changed ("prioridade de memória desfeita").
const FEMININE = new Set(['A-PROC-PRIORITY', 'A-PROC-MEMPRIO', 'A-PROC-WS-TRIM-COND', 'A-PWR-LATENCY', 'A-MOUSE-ACCEL-OFF',
  'A-GAMEDVR-OFF']);
const PLURAL = new Set(['A-PROC-CPUSET', 'A-TEMP-QUARANTINE']);
export function undoneWord(actionId) {
  const f = FEMININE.has(actionId);
  return 'desfeit' + (f ? 'a' : 'o') + (PLURAL.has(actionId) ? 's' : '');
}

// The actions' own titles, for entries that name an action the plan on screen does not hold.
export const ACTION_TITLES = {
  'A-PROC-PRIORITY': 'Prioridade de CPU do processo',
  'A-PROC-ECOQOS': 'EcoQoS (modo de eficiência)',
  'A-PROC-CPUSET': 'CPU Sets padrão do processo',
  'A-PROC-MEMPRIO': 'Prioridade de memória',
  'A-PROC-WS-TRIM-COND': 'Trim condicional de working set',
  'A-PWR-PLAN': 'Plano de energia',
  'A-GAME-MODE': 'Modo de Jogo do Windows',
  'A-PWR-LATENCY': 'USB e PCIe sem economia de energia',
  'A-MOUSE-ACCEL-OFF': 'Mira 1:1 (sem aceleração do mouse)',
  'A-GAMEDVR-OFF': 'Gravação do Xbox Game Bar desligada',
  'A-PWR-PARK-RESTORE': 'Estacionamento de núcleos ao padrão do plano',
  'A-TEMP-QUARANTINE': 'Mover temporários antigos para a quarentena',
  'A-SVC-OEM-DISABLE': 'Parar e desativar serviço do fabricante',
  'A-SEC-TWEAKPACK-REVERT': 'Memory Management no padrão do Windows',
};

export const actionTitle = (id) => ACTION_TITLES[id] || id || '';

const PRIORITY = { 64: 'baixa', 16384: 'abaixo do normal', 32: 'normal', 32768: 'acima do normal', 128: 'alta', 256: 'tempo real' };
const MEMORY_PRIORITY = { 1: 'muito baixa', 2: 'baixa', 3: 'média', 4: 'abaixo do normal', 5: 'normal' };
const START_TYPE = { 0: 'na partida do sistema', 1: 'com o sistema', 2: 'automático', 3: 'manual', 4: 'desativado' };

// The state of an item in words (the view gives it as the action's JSON state); a state this
// page does not know is shown as value().
export function stateText(actionId, s) {
  if (s === null || s === undefined || typeof s !== 'object' || Array.isArray(s)) return value(s);
  const isCount = (n) => Number.isInteger(n) && n >= 0;
  switch (actionId) {
    case 'A-PROC-PRIORITY':
      return PRIORITY[s.class] || 'prioridade desconhecida';
    case 'A-PROC-ECOQOS':
      if (!isCount(s.controlMask) || !isCount(s.stateMask)) return value(s);
      if ((s.controlMask & 1) === 0) return 'decidido pelo Windows';
      return (s.stateMask & 1) ? 'ligado (economiza energia)' : 'desligado (velocidade total)';
    case 'A-PROC-CPUSET':
      if (!Array.isArray(s.ids)) return value(s);
      return s.ids.length === 0 ? 'todos os núcleos' : `só ${plural(s.ids.length, 'núcleo', 'núcleos')}`;
    case 'A-PROC-MEMPRIO':
      return MEMORY_PRIORITY[s.memoryPriority] || 'prioridade desconhecida';
    case 'A-PROC-WS-TRIM-COND':
      if ('trimFrom' in s) return Number.isFinite(s.trimFrom) ? `liberar (de ${mebibytes(s.trimFrom)})` : 'liberar';
      return Number.isFinite(s.workingSet) ? `${mebibytes(s.workingSet)} em uso` : value(s);
    case 'A-SVC-OEM-DISABLE': {
      const start = START_TYPE[s.startType];
      if (!start) return value(s);
      return `${start}${s.startType === 2 && s.delayed ? ' (com atraso)' : ''}, ${s.running ? 'em execução' : 'parado'}`;
    }
    case 'A-PWR-PLAN':
      return (s.name || s.guid || '—') + (s.kept ? ' (mantido: já é igual ou melhor)' : '');
    case 'A-GAME-MODE':
      if (!isCount(s.value)) return 'ligado (padrão do Windows)';
      return s.value === 0 ? 'desligado' : 'ligado';
    case 'A-PWR-LATENCY': {
      const usb = !isCount(s.usb) ? 'USB: sem ajuste' : s.usb === 0 ? 'USB sem suspensão' : 'USB com suspensão';
      const aspm = ['PCIe sem economia', 'PCIe com economia moderada', 'PCIe com economia máxima'][s.aspm] || 'PCIe: sem ajuste';
      return `${usb}, ${aspm}`;
    }
    case 'A-MOUSE-ACCEL-OFF': {
      const m = Array.isArray(s.mouse) ? s.mouse : null;
      if (!m || m.length !== 3) return value(s);
      return m.every((x) => x === 0) ? 'aceleração desligada (1:1)' : `aceleração ligada (${m.join(', ')})`;
    }
    case 'A-GAMEDVR-OFF': {
      const entries = Object.values(s).filter((e) => e && e.key === true);
      if (entries.length === 0) return 'sem as chaves do Game Bar';
      return entries.every((e) => e.value === 0) ? 'gravação desligada' : 'gravação ligada';
    }
    case 'A-PWR-PARK-RESTORE':
      return isCount(s.cpMinCores) ? `núcleos mínimos em ${s.cpMinCores}%` : value(s);
    case 'A-TEMP-QUARANTINE':
      if (isCount(s.willMoveFiles)) {
        return `move ${plural(s.willMoveFiles, 'arquivo', 'arquivos')} (${mebibytes(s.willMoveBytes)}) com mais de ` +
          plural(s.olderThanDays, 'dia', 'dias');
      }
      return isCount(s.alreadyQuarantined) ? `${plural(s.alreadyQuarantined, 'arquivo', 'arquivos')} em quarentena` : value(s);
    default:
      return value(s);
  }
}

// The journal's event names in words; an event this page does not know keeps its name.
const EVENTS = {
  apply: ['Aplicado', 'Não aplicado'],
  reapply: ['Reaplicado', 'Não reaplicado'],
  skip: ['Ignorado'],
  revert: ['Desfeito', 'Não desfeito'],
  'dry-run': ['Simulação'],
  'dry-run-item': ['Simulação de item'],
  'profile-activate': ['Perfil ligado'],
  'profile-deactivate': ['Perfil desligado'],
  'profiles-loaded': ['Perfis carregados', 'Perfis não carregados'],
  'optimizer-start': ['Otimizador iniciado'],
  'volatile-pruned': ['Programa fechado'],
  'crash-revert': ['Depois de um fechamento inesperado'],
  'process-started': ['Programa aberto'],
  FALLBACK_USED: ['Vigia de programas trocado'],
  'memory-pressure': ['Memória livre baixa'],
  reconcile: ['Revisão periódica', 'Revisão periódica falhou'],
  'quarantine-purge': ['Quarentena apagada', 'Quarentena não apagada'],
  'apply-stopped': ['Interrompido: o Zantor fechou'],
  'elevated-request': ['Pedido de administrador enviado'],
};

export function eventText(event, ok = true) {
  const words = EVENTS[event];
  if (!words) return event || '';
  return !ok && words[1] ? words[1] : words[0];
}

// Programs by their executable's file name (ASCII case ignored).
const PROGRAMS = {
  'slack.exe': 'Slack', 'telegram.exe': 'Telegram', 'onedrive.exe': 'OneDrive', 'ms-teams.exe': 'Microsoft Teams',
  'teams.exe': 'Microsoft Teams', 'dropbox.exe': 'Dropbox', 'discord.exe': 'Discord', 'chrome.exe': 'Google Chrome',
  'msedge.exe': 'Microsoft Edge', 'msedgewebview2.exe': 'Microsoft Edge WebView2', 'firefox.exe': 'Firefox',
  'opera.exe': 'Opera', 'brave.exe': 'Brave', 'obs64.exe': 'OBS Studio', 'obs32.exe': 'OBS Studio', 'steam.exe': 'Steam',
  'steamwebhelper.exe': 'Steam', 'epicgameslauncher.exe': 'Epic Games', 'eadesktop.exe': 'EA app',
  'battle.net.exe': 'Battle.net', 'spotify.exe': 'Spotify', 'whatsapp.exe': 'WhatsApp',
  'googledrivefs.exe': 'Google Drive', 'icloudservices.exe': 'iCloud', 'zoom.exe': 'Zoom', 'skype.exe': 'Skype',
};

// The program of a process target's label ("slack.exe (5980)"): its image, display name and pid;
// none for other targets.
export function programOf(targetLabel) {
  const m = /^(.+) \((\d+)\)$/.exec(targetLabel || '');
  if (!m) return null;
  const image = m[1];
  const lower = image.toLowerCase();
  const name = PROGRAMS[lower] || (lower.endsWith('.exe') ? image.slice(0, -4) : image);
  return { image, name, pid: Number(m[2]) };
}

// The process watcher in words.
export function watcherText(label) {
  if (!label || label === 'inativo') return 'desligado';
  if (label.startsWith('evento WMI')) return 'o Windows avisa quando um programa abre';
  if (label.startsWith('varredura')) return 'confere os programas abertos a cada segundo';
  if (label === 'sem regras de processo') return 'nenhum programa a vigiar';
  return label;
}

// A sentence of the core as the page shows it under a title: the first letter a capital, the rest
// as it came.
export function capitalized(text) {
  const t = String(text ?? '');
  return t ? t[0].toLocaleUpperCase('pt-BR') + t.slice(1) : t;
}

// A sentence of the core as the page shows it: a capital first letter and a full stop at its end
// (the core's texts may be the fragments its other messages are built of).
export function frase(texto) {
  const f = capitalized(texto).trim();
  return f && !/[.!?…]$/.test(f) ? f + '.' : f;
}
