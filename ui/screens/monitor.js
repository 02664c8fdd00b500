// "Monitor ao vivo": the live snapshots of the sampler while this screen is open. The program
// ticks fast only while someone looks: the screen tells it when it is shown and when it leaves.
import { html, useEffect, useRef, useState } from '../lib/preact.js';
import { invoke, latest, on } from '../lib/api.js';
import { Badge, Card, Empty, Spinner, toast } from '../lib/ui.js';
import { gameName, number as num } from '../lib/format.js';
import { EscolhaIntervalo, segundos, useIntervalo } from './intervalo.js';
import { Memoria } from './memoria.js';
import { PainelCelular } from './painel_celular.js';

const HISTORICO = 600; // points kept for the charts (5 min at 500 ms)

const pct = (v, d = 0) => (Number.isFinite(v) ? num(v, d) + '%' : '—');
const mb = (v) => (!Number.isFinite(v) ? '—' : v >= 1024 ? num(v / 1024, 1) + ' GB' : num(v, 0) + ' MB');
// A figure the machine did not give (null in the document) is said to be missing, never shown as 0.
const SEM_DADO = 'não disponível';
const conhecido = (...vs) => vs.every((v) => Number.isFinite(v));
const vezes100 = (v) => (Number.isFinite(v) ? v * 100 : null);

const SEVERIDADE = { critical: ['bad', 'crítico'], warning: ['warn', 'atenção'], info: ['info', 'informação'] };

// What each rule means, in the player's words.
const REGRAS = {
  'R-MEM-COMMIT': ['Memória comprometida no limite', (a) => `O Windows já prometeu ${pct(vezes100(a.value))} do que pode entregar (média de 10 min). Perto de 100% programas e jogos podem fechar sem aviso.`],
  'R-MEM-REAL-PRESSURE': ['Falta de RAM de verdade', (a) => `Memória em espera e livre quase zeradas e ${num(a.value)} leituras do disco por segundo por falta de página. Feche programas pesados; esvaziar a RAM pioraria.`],
  'R-MEM-PAGING': ['Jogo esperando o disco (paginação real)', (a) => `${num(a.value)} leituras/s com escrita no arquivo de paginação. Feche programas pesados ou reduza texturas.`],
  'R-GPU-3D-SAT': ['GPU no limite', (a) => `O motor 3D da placa de vídeo ficou em ${pct(a.value)} por mais de 30 s${a.ctx & 0x10 ? ', com o OBS perdendo quadros na renderização' : ''}.`],
  'R-DWM-HP3D': ['Windows disputando a placa de vídeo', (a) => `O gerenciador de janelas usa ${pct(a.value)} do 3D de alta prioridade (média de 5 min)${a.ctx & 0x200 ? '; monitores com taxas diferentes' : ''}${a.ctx & 0x400 ? '; HDR ligado' : ''}.`],
  'R-VRAM-SAT': ['VRAM saturada durante a live', (a) => `Memória de vídeo em ${pct(vezes100(a.value))} com o jogo e a transmissão juntos.`],
  'R-VRAM-SAT-GAME': ['VRAM do jogo transbordando para a RAM', (a) => `Memória de vídeo em ${pct(vezes100(a.value))} e a memória compartilhada subindo. Reduza texturas ou resolução.`],
  'R-OBS-RENDER-LAG': ['OBS perdendo quadros na renderização', (a) => `${pct(vezes100(a.value), 2)} dos quadros no último minuto.`],
  'R-OBS-ENCODE-LAG': ['OBS perdendo quadros no encoder', (a) => `${pct(vezes100(a.value), 2)} dos quadros no último minuto.`],
  'R-OBS-NET-DROP': ['OBS perdendo quadros na rede', (a) => (a.ctx & 0x40 ? 'O OBS está reconectando ao serviço de transmissão.' : `${pct(vezes100(a.value), 2)} dos quadros no último minuto${a.ctx & 0x80 ? ', com a rede congestionada' : ''}.`)],
  'R-OBS-NOT-ELEVATED': ['OBS sem prioridade de administrador', () => 'A GPU saturou ou o OBS perdeu quadros nas últimas 24 h; abrir o OBS como administrador dá prioridade à captura.'],
  'R-LEAK-DWM': ['Gerenciador de janelas crescendo sem parar', (a) => `Cresce ${num(a.value)} MB/h sem devolver memória.`],
  'R-LEAK-BROWSER-PID': ['Navegador crescendo sem parar', (a) => `Cresce ${num(a.value)} MB/h sem devolver memória. Feche as abas pesadas ou reabra o navegador.`],
  'R-LEAK-WATCH': ['Jogo crescendo sem parar', (a) => `Cresce ${num(a.value)} MB/h. Feche e abra de novo numa pausa para devolver a memória.`],
  'R-POOL-LEAK-NP': ['Memória do kernel (não paginada) crescendo', (a) => `Cresce ${num(a.value)} MB/h: costuma ser um driver com vazamento.`],
  'R-POOL-LEAK-P': ['Memória do kernel (paginada) crescendo', (a) => `Cresce ${num(a.value)} MB/h: costuma ser um driver com vazamento.`],
};

const CLASSES = { LEAK: 'vazamento', CACHE: 'cache (estabilizou)', INDETERMINATE: 'indefinido', INSUFFICIENT_DATA: 'coletando dados' };

// Whether a rule's sentence is built on the alert's value.
const usaValor = (a) => a.ruleId !== 'R-OBS-NOT-ELEVATED' && !(a.ruleId === 'R-OBS-NET-DROP' && a.ctx & 0x40);

function Alerta({ a }) {
  const [tom, palavra] = SEVERIDADE[a.severity] || ['muted', a.severity];
  const [titulo, regra] = REGRAS[a.ruleId] || [`Alerta ${a.ruleId}`, () => ''];
  const texto = (x) => (usaValor(x) && !Number.isFinite(x.value) ? `O valor medido não está disponível agora.` : regra(x));
  return html`<li class=${'live-alert sev-' + tom} data-rule=${a.ruleId}>
    <${Badge} tone=${tom}>${palavra}</${Badge}>
    <div><strong>${titulo}</strong>${a.name && html` <span class="muted">(${a.name})</span>`}
      <p>${texto(a)}</p></div>
  </li>`;
}

// value null: the figure is missing, and the line under it says so (subFalta).
function Numero({ label, value, sub, subFalta = SEM_DADO, testid }) {
  const falta = value === null;
  const linha = falta ? subFalta : sub;
  return html`<div class="stat" data-testid=${testid}>
    <span class="stat-label">${label}</span><span class="stat-value">${falta ? '—' : value}</span>
    ${linha && html`<span class="stat-sub muted">${linha}</span>`}</div>`;
}

function Grafico({ historico }) {
  const el = useRef(null);
  const plot = useRef(null);
  const dados = useRef(historico);
  dados.current = historico;
  const desenhar = () => {
    const h = dados.current;
    if (!plot.current || h.length === 0) return;
    const t0 = h[h.length - 1].t;
    plot.current.setData([h.map((p) => p.t - t0), h.map((p) => p.cpu), h.map((p) => p.mem), h.map((p) => p.commit),
      h.map((p) => p.gpu)]);
  };
  useEffect(() => {
    const no = el.current;
    let vivo = true;
    let ro = null;
    // The chart library comes with the first chart.
    import('../lib/graficos.js').then(({ graficoAoVivo }) => {
      if (!vivo) return;
      const grafico = graficoAoVivo(no, no.clientWidth || 600, 180);
      plot.current = grafico;
      desenhar();
      // The node is held here: a resize reported while the screen is leaving finds the ref cleared.
      ro = new ResizeObserver(() => { if (no.clientWidth > 0) grafico.setSize({ width: no.clientWidth, height: 180 }); });
      ro.observe(no);
    }, (e) => toast('erro', 'Não consegui carregar o gráfico: ' + String(e)));
    return () => {
      vivo = false;
      if (ro) ro.disconnect();
      if (plot.current) plot.current.destroy();
      plot.current = null;
    };
  }, []);
  useEffect(desenhar, [historico]);
  return html`<div class="live-chart" ref=${el} aria-label="Gráfico dos últimos minutos" role="img"></div>`;
}

function Lista({ titulo, linhas, jogoPid, valor, vazio = 'Nada usando agora.' }) {
  return html`<div class="live-top">
    <h3>${titulo}</h3>
    ${linhas.length === 0 ? html`<p class="muted">${vazio}</p>` : html`<ol>
      ${linhas.map((p) => html`<li key=${p.pid} class=${p.pid === jogoPid ? 'jogo' : ''} data-pid=${p.pid}>
        <span class="nome" title=${p.name}>${p.name}</span>
        ${p.pid === jogoPid && html`<${Badge} tone="accent">jogo</${Badge}>`}
        ${p.leak && html`<${Badge} tone=${p.leak.severity === 'critical' ? 'bad' : 'warn'} title="Memória crescendo">${conhecido(p.leak.slopeMbH) ? `+${num(p.leak.slopeMbH)} MB/h` : 'crescendo'}</${Badge}>`}
        <span class="valor">${valor(p)}</span></li>`)}
    </ol>`}
  </div>`;
}

function Crescimento({ leaks }) {
  const visiveis = leaks.filter((l) => l.class !== 'INSUFFICIENT_DATA' || l.severity !== 'ok');
  const coletando = leaks.length - visiveis.length;
  return html`<${Card} title="Memória crescendo" id="crescimento"
    subtitle="Processos e memória do kernel acompanhados por horas: vazamento cresce sem parar; cache cresce e estabiliza.">
    ${visiveis.length === 0 ? html`<p class="muted">Nenhum crescimento suspeito${coletando ? ` (${coletando} acompanhados, juntando dados)` : ''}.</p>` : html`
    <table class="live-leaks"><thead><tr><th>Processo</th><th>Memória</th><th>Tendência</th><th>Resultado</th><th>Pontos</th></tr></thead>
      <tbody>${visiveis.map((l) => html`<tr key=${l.ruleId + l.pid} data-rule=${l.ruleId} data-pid=${l.pid}>
        <td>${l.name}</td><td>${mb(l.privateMb)}</td><td>${conhecido(l.slopeMbH) ? `${num(l.slopeMbH, 1)} MB/h` : SEM_DADO}</td>
        <td>${CLASSES[l.class] || l.class}${l.severity !== 'ok' && html` <${Badge} tone=${(SEVERIDADE[l.severity] || ['muted'])[0]}>${(SEVERIDADE[l.severity] || [, l.severity])[1]}</${Badge}>`}
          ${l.suppressed && html` <span class="muted">(em pausa após suspensão)</span>`}</td>
        <td>${l.points}/${l.pointsRequired}</td></tr>`)}</tbody></table>`}
  </${Card}>`;
}

function Leituras() {
  const [doc, setDoc] = useState(latest('live:snapshot') || null);
  const [historico, setHistorico] = useState([]);
  const [erro, setErro] = useState(null);
  const intervalo = useIntervalo();

  useEffect(() => {
    const visivel = (v) => invoke('set_live_visible', { visible: v }).catch((e) => setErro(String(e)));
    visivel(true);
    const off = on('live:snapshot', (d) => {
      if (!d || typeof d !== 'object' || !d.system) return;
      setDoc(d);
      const s = d.system;
      const mem = s.physTotalMb > 0 ? (100 * (s.physTotalMb - s.physAvailMb)) / s.physTotalMb : null;
      setHistorico((h) => [...h.slice(-(HISTORICO - 1)),
        { t: s.awakeS ?? 0, cpu: s.cpuUtilPct, mem, commit: s.commitPct, gpu: s.gpu3dMaxPct }]);
    });
    const aba = () => visivel(document.visibilityState !== 'hidden');
    document.addEventListener('visibilitychange', aba);
    return () => {
      off();
      document.removeEventListener('visibilitychange', aba);
      visivel(false);
    };
  }, []);

  if (!doc) {
    return html`<div data-testid="monitor">
      ${erro ? html`<${Empty} icon="info">${erro}</${Empty}>` : html`<${Empty} icon="monitor"><${Spinner} /> Aguardando a primeira leitura do monitor…</${Empty}>`}
    </div>`;
  }
  const s = doc.system;
  const r = doc.rules || {};
  const jogoPid = r.gamePresent ? r.gamePid : null;
  const memUsada = conhecido(s.physTotalMb, s.physAvailMb) ? s.physTotalMb - s.physAvailMb : null;
  const figura = (v, f) => (conhecido(v) ? f(v) : null);
  const vram = s.vramTotalMb > 0 ? `VRAM ${mb(s.vramDedicatedMb)} de ${mb(s.vramTotalMb)}` : 'VRAM desconhecida';
  // Without the GPU counters neither the use nor the VRAM in use is measured on this PC.
  const semGpu = `${SEM_DADO} neste PC`;
  return html`<div data-testid="monitor" class="live">
    <div class="status-strip live-figures">
      <${Numero} testid="fig-cpu" label="Processador" value=${figura(s.cpuUtilPct, pct)} sub=${`${s.logicalCpus} núcleos lógicos`} />
      <${Numero} testid="fig-mem" label="Memória" value=${figura(memUsada, mb)}
        sub=${[conhecido(s.physTotalMb) && `de ${mb(s.physTotalMb)}`, conhecido(s.memStandbyMb) && `${mb(s.memStandbyMb)} em cache`].filter(Boolean).join(' · ')} />
      <${Numero} testid="fig-commit" label="Commit" value=${figura(s.commitPct, pct)}
        sub=${conhecido(s.commitTotalMb, s.commitLimitMb) ? `${mb(s.commitTotalMb)} de ${mb(s.commitLimitMb)}` : ''} />
      <${Numero} testid="fig-gpu" label="Placa de vídeo" value=${doc.gpuCounters ? figura(s.gpu3dMaxPct, pct) : null}
        sub=${vram} subFalta=${doc.gpuCounters ? SEM_DADO : semGpu} />
      <${Numero} testid="fig-disco" label="Disco" value=${figura(s.pagesInputS, (v) => `${num(v)} páginas/s`)}
        sub=${`paginação ${conhecido(s.pfUsagePct) && s.pfUsagePct >= 0 ? pct(s.pfUsagePct) : SEM_DADO}`} />
    </div>
    <div class="live-game" data-testid="jogo">${r.gamePresent
      ? html`<${Badge} tone="accent">Jogo em andamento</${Badge}> <strong title=${r.gameName || ''}>${gameName(r.gameName)}</strong> <span class="muted">${r.gameLabel}</span>`
      : html`<span class="muted">Nenhum jogo em andamento.</span>`}
      <span class="live-interval">Uma leitura a cada ${segundos(intervalo ?? doc.intervalMs)}
        <${EscolhaIntervalo} rotulo="Intervalo das leituras" /></span>
    </div>
    <${Card} title="Alertas" id="alertas">
      ${doc.alerts.length === 0 ? html`<p class="muted" data-testid="sem-alertas">Tudo certo: nenhum alerta agora.</p>`
        : html`<ul class="live-alerts" data-testid="alertas">${doc.alerts.map((a) => html`<${Alerta} key=${a.ruleId + (a.pid ?? '')} a=${a} />`)}</ul>`}
      ${doc.leakSuppressed && html`<p class="muted">O PC acabou de voltar da suspensão: os alertas de crescimento de memória estão em pausa por 30 min.</p>`}
    </${Card}>
    <${Card} title="Últimos minutos" subtitle="Processador, memória em uso, commit e GPU 3D, em %.">
      <${Grafico} historico=${historico} />
    </${Card}>
    <div class="live-tops">
      <${Lista} titulo="Processador" linhas=${doc.topCpu} jogoPid=${jogoPid} valor=${(p) => pct(p.cpuPct, 1)} />
      <${Lista} titulo="Memória" linhas=${doc.topRam} jogoPid=${jogoPid} valor=${(p) => mb(p.privateMb)} />
      <${Lista} titulo="Placa de vídeo" linhas=${doc.topGpu} jogoPid=${jogoPid} valor=${(p) => pct(p.gpuPct, 1)}
        vazio=${doc.gpuCounters ? 'Nada usando agora.' : 'Uso por processo não disponível: o Windows deste PC não mede a placa de vídeo.'} />
    </div>
    <${Crescimento} leaks=${doc.leaks} />
    <${Card} title="Núcleos" subtitle="Uso de cada processador lógico; estacionado = desligado pelo Windows para poupar energia.">
      ${doc.cores.length === 0 ? html`<p class="muted">Sem leitura por núcleo ainda.</p>` : html`<ul class="live-cores">
        ${doc.cores.map((c) => html`<li key=${c.idx} title=${`Núcleo ${c.idx}: ${pct(c.utilPct)}${c.parked ? ' (estacionado)' : ''}`}
          class=${c.parked ? 'parked' : ''}><span class="bar" style=${{ height: `${Math.max(2, Math.min(100, c.utilPct || 0))}%` }}></span>
          <span class="idx">${c.idx}</span></li>`)}</ul>`}
    </${Card}>
  </div>`;
}

export function Monitor() {
  return html`<div class="stack">
    <${Leituras} />
    <${Memoria} id="memoria" />
    <${PainelCelular} />
  </div>`;
}
