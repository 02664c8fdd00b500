// The FPS proof: pick the running game, measure it in eleven alternating rounds without and with
// the Turbo, and see the verdict in words, the figures of both sides and the frame-time charts.
// Follows the run live through "zantor:prova"; every text from the core is shown as text.
import { html, useState, useEffect, useRef } from '../lib/preact.js';
import { follow, invoke, invokePublished, latest } from '../lib/api.js';
import { ActionButton, Badge, Banner, Card, Empty, Icon, Spinner, radioKeyTarget, toast } from '../lib/ui.js';
import { fileNamePart, frase, gameName, number } from '../lib/format.js';
import { ComoTerPresentMon, FpsAoVivoCard } from './fps_aovivo.js';
import { AvisoInstalacao, naPastaDoZantor, useInstalacao } from './instalacao.js';

const fmt1 = (v) => number(v, 1);
const n1Sinal = new Intl.NumberFormat('pt-BR', { minimumFractionDigits: 1, maximumFractionDigits: 1, signDisplay: 'exceptZero',
  useGrouping: 'min2' });
// A change with its sign; one that rounds to zero reads "+0,0%", from below too.
const pct = (v) => {
  if (!Number.isFinite(v)) return '—';
  const s = n1Sinal.format(v);
  return (/^[+\-\u2212]/.test(s) ? s : '+' + s) + '%';
};
const nRodadas = (n) => `${n} ${n === 1 ? 'rodada' : 'rodadas'}`;
const mmss = (s) => `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
const media = (xs) => {
  const v = xs.filter(Number.isFinite);
  return v.length ? v.reduce((a, b) => a + b, 0) / v.length : NaN;
};

// cor: the verdict's colour on the saved picture, the one its tone has on the page.
const VEREDITOS = {
  Comprovado: { titulo: 'Ganho comprovado', tom: 'ok', icone: 'ok', cor: '--accent' },
  Piora: { titulo: 'Piorou neste jogo', tom: 'bad', icone: 'alerta', cor: '--bad' },
  Inconclusivo: { titulo: 'Sem diferença real', tom: 'info', icone: 'info', cor: '--info' },
  Indicativo: { titulo: 'Ainda não comprovado', tom: 'warn', icone: 'info', cor: '--warn' },
};
const GARGALO = { Gpu: 'Placa de vídeo', CpuOuSistema: 'Processador ou sistema', Misto: 'Misto', Desconhecido: 'Sem leitura' };
const FASES = { preparando: 'Preparando', medindo: 'Medindo', calculando: 'Calculando o resultado' };
const EM_ANDAMENTO = new Set(['preparando', 'medindo', 'calculando']);

export function Prova() {
  const [st, setSt] = useState(latest('zantor:prova') || null);
  const [falha, setFalha] = useState(null);
  const [pronto, setPronto] = useState(null);
  const instalacao = useInstalacao();
  useEffect(() => {
    invoke('prova_info').then((i) => setPronto(!!i.ready), () => setPronto(null));
    return follow('zantor:prova', 'prova_status', setSt, (e) => setFalha(String(e)));
  }, []);
  // The run's end (its error or its verdict) is brought into view with the focus: a small or
  // zoomed window may show only the part of the screen where the run was started.
  const faseAntes = useRef(st && st.fase);
  const fase = st && st.fase;
  useEffect(() => {
    const antes = faseAntes.current;
    faseAntes.current = fase;
    if (!EM_ANDAMENTO.has(antes) || (fase !== 'erro' && fase !== 'pronto')) return;
    const fim = document.getElementById('prova-fim');
    if (!fim) return;
    fim.scrollIntoView({ block: 'start' });
    fim.focus({ preventScroll: true });
  }, [fase]);
  if (!st) {
    return html`<${Card} title="Prova de FPS">${falha
      ? html`<${Banner} tone="erro" title="Não consegui ler a Prova"><p>${falha}</p></${Banner}>`
      : html`<div class="loading"><${Spinner} /> Carregando…</div>`}</${Card}>`;
  }
  const limpar = async () => {
    try {
      setSt(await invokePublished('zantor:prova', 'prova_clear'));
    } catch (e) {
      toast('erro', String(e));
    }
  };
  return html`<div class="screen-grid">
    <${AvisoInstalacao} estado=${instalacao}>Sem a instalação, a Prova não pode pedir a permissão do Windows: ela só
      mede quando o Zantor já foi aberto como administrador ou quando a sua conta está no grupo “Usuários de log de
      desempenho”.</${AvisoInstalacao}>
    ${pronto === false && html`<${Banner} tone="erro" title="Falta o programa que mede os quadros">
      <p data-testid="prova-sem-medidor">A Prova usa o PresentMon.exe, o programa da Intel que mede os quadros, e ele
        não está ${naPastaDoZantor(instalacao)}.</p>
      <${ComoTerPresentMon} instalacao=${instalacao} /></${Banner}>`}
    ${EM_ANDAMENTO.has(st.fase) ? html`<${Andamento} st=${st} />`
      : st.fase === 'pronto' && st.resultado ? html`<${Resultado} st=${st} limpar=${limpar} />`
      : html`<${Escolha} st=${st} setSt=${setSt} limpar=${limpar} medidor=${pronto}
        elevacao=${!(instalacao && instalacao.frase)} />`}
    <${GrupoDesempenho} />
    <${FpsAoVivoCard} semMedidorDito=${pronto === false} />
  </div>`;
}

const diaMesAno = (s) => new Date(s * 1000).toLocaleDateString('pt-BR', { day: '2-digit', month: '2-digit', year: 'numeric' });

// The account in Performance Log Users because an elevated measurer added it (with the user's
// agreement): said while the machine says it is so, with a way to take it out (an elevated copy,
// through the Windows prompt). Nothing is shown when it is not. The removal's progress is the
// core's ("saindo", "pedindoPermissao" in "zantor:grupo"): a screen opened again while it runs
// shows it instead of the button.
function GrupoDesempenho() {
  // null: not known yet; else {incluida, conta, desde, saindo, pedindoPermissao}.
  const [st, setSt] = useState(latest('zantor:grupo') || null);
  const [saiu, setSaiu] = useState(false);
  // Seen leaving: an account no longer in the group then left through this removal.
  const saindoAntes = useRef(false);
  const receber = (novo) => {
    if (!novo) return;
    if (saindoAntes.current && !novo.saindo && !novo.incluida) setSaiu(true);
    saindoAntes.current = !!novo.saindo;
    setSt(novo);
  };
  useEffect(() => follow('zantor:grupo', 'prova_grupo', receber, () => setSt(null)), []);
  const sair = async () => {
    saindoAntes.current = true;
    try {
      receber(await invokePublished('zantor:grupo', 'prova_grupo_sair'));
    } catch (e) {
      toast('erro', frase(String(e)));
    }
  };
  if (saiu) {
    return html`<div data-testid="grupo-desempenho"><${Banner} tone="ok" title="Sua conta saiu do grupo “Usuários de log de desempenho”">
      <p>Se ela já media sem pedir permissão, continua assim até você sair e entrar de novo no Windows; depois, a Prova
        volta a pedir a permissão do Windows (ou a marcar a caixa para incluí-la de novo).</p></${Banner}></div>`;
  }
  if (!st || !(st.incluida || st.saindo)) return null;
  return html`<${Card} title="Sua conta no grupo “Usuários de log de desempenho”" id="grupo-desempenho">
    <div data-testid="grupo-desempenho">
      ${st.incluida && html`<p>A conta <span class="mono">${st.conta}</span> está nesse grupo do Windows porque o Zantor
        a incluiu${st.desde ? html`, em ${diaMesAno(st.desde)},` : ''} quando você marcou a caixa da Prova: assim ela
        mede os quadros dos jogos sem pedir permissão. Se não quiser mais isso, o Zantor a tira do grupo (o Windows pede
        a permissão de administrador). Ao remover o Zantor, ela também sai.</p>`}
      ${st.saindo && html`<p data-testid="grupo-aviso" aria-live="polite">${st.pedindoPermissao
        ? 'O Windows está pedindo permissão para tirar a sua conta do grupo: clique em “Sim” no aviso do Windows.'
        : 'Tirando a sua conta do grupo…'}</p>`}
      <div class="prova-start">
        ${st.saindo
          ? html`<button type="button" class="btn btn-secondary" disabled aria-busy="true"><${Spinner} />
            <span>Tirando…</span></button>`
          : html`<${ActionButton} label="Tirar minha conta do grupo" busyLabel="Tirando…" icon="stop" run=${sair} />`}
      </div>
    </div>
  </${Card}>`;
}

// elevacao: this copy can start the measurer as administrator (else the group box means nothing).
function Escolha({ st, setSt, limpar, medidor, elevacao }) {
  const [lista, setLista] = useState(null);
  const [carregando, setCarregando] = useState(false);
  const [escolhido, setEscolhido] = useState(null);
  const [grupo, setGrupo] = useState(false);
  const atualizar = async () => {
    setCarregando(true);
    try {
      const l = await invoke('prova_candidates');
      setLista(l);
      setEscolhido((atual) => (l.some((c) => c.pid === atual) ? atual : l.length ? l[0].pid : null));
    } catch (e) {
      toast('erro', String(e));
    } finally {
      setCarregando(false);
    }
  };
  useEffect(() => { atualizar(); }, []);
  // A radio group: the arrows move the choice, Tab leaves the list.
  const setas = (e) => {
    if (!lista || lista.length === 0) return;
    const to = radioKeyTarget(e.key, Math.max(0, lista.findIndex((c) => c.pid === escolhido)), lista.length);
    if (to < 0) return;
    e.preventDefault();
    const c = lista[to];
    setEscolhido(c.pid);
    const el = e.currentTarget.querySelector(`button[data-pid="${c.pid}"]`);
    if (el) el.focus();
  };
  const iniciar = async () => {
    const c = lista.find((x) => x.pid === escolhido);
    try {
      setSt(await invokePublished('zantor:prova', 'prova_run', { pid: c.pid, name: c.name, incluirNoGrupo: grupo && elevacao }));
    } catch (e) {
      toast('erro', String(e));
    }
  };
  return html`
    ${st.fase === 'erro' && html`<div id="prova-fim" class="prova-fim" tabindex="-1"><${Banner} tone="erro"
      title=${st.rodada > 0 ? 'A Prova não terminou' : 'A Prova não começou'}
      actions=${html`<button type="button" class="btn btn-small" onClick=${limpar}>Fechar</button>`}>
      <p data-testid="prova-erro">${frase(st.erro)}</p></${Banner}></div>`}
    <${Card} title="Escolha o jogo" id="prova-jogo"
      subtitle="Abra o jogo e entre numa partida ou num lugar movimentado antes de começar."
      actions=${html`<${ActionButton} label="Atualizar lista" busyLabel="Procurando…" small run=${atualizar} />`}>
      ${lista === null ? html`<div class="loading"><${Spinner} /> Procurando jogos abertos…</div>`
        : lista.length === 0 ? html`<${Empty} icon="play">Nenhum jogo aberto. Abra o jogo e clique em “Atualizar lista”.</${Empty}>`
        : html`<ul class="game-list" role="radiogroup" aria-label="Jogo para medir" onKeyDown=${setas}>
          ${lista.map((c) => html`<li key=${c.pid}>
            <button type="button" role="radio" aria-checked=${escolhido === c.pid ? 'true' : 'false'}
              class=${'game' + (escolhido === c.pid ? ' sel' : '')} disabled=${carregando} data-pid=${c.pid}
              tabindex=${escolhido === c.pid || (escolhido === null && c === lista[0]) ? 0 : -1}
              onClick=${() => setEscolhido(c.pid)}>
              <span class="radio-dot"></span>
              <span class="game-name" title=${c.name}>${gameName(c.name)}</span>
              <span class="dim small">processo ${c.pid}</span>
              <${Badge} tone=${c.why === 'conhecido' ? 'accent' : 'info'}>${c.why === 'conhecido' ? 'jogo conhecido' : 'usa a placa de vídeo'}</${Badge}>
            </button></li>`)}
        </ul>`}
      <div class="prova-como">
        <h3>Como funciona</h3>
        <ul class="plain-list">
          <li>Leva cerca de <strong>5 minutos</strong>: 11 rodadas de 27 segundos.</li>
          <li>As rodadas alternam entre o PC sem ajustes e o Turbo; o Zantor troca sozinho.</li>
          <li><strong>Continue jogando</strong> o tempo todo, com o jogo na tela (não minimizado).</li>
          <li>No fim, o perfil que estava ligado volta, e você vê se o ganho é real.</li>
        </ul>
        ${elevacao && html`<label class="check">
          <input type="checkbox" checked=${grupo} onChange=${(e) => setGrupo(e.currentTarget.checked)} />
          <span>Se o Windows pedir permissão, incluir minha conta no grupo “Usuários de log de desempenho”, para as próximas medições não pedirem de novo.</span>
        </label>`}
      </div>
      <div class="prova-start">
        <${ActionButton} label="Iniciar prova" busyLabel="Iniciando…" tone="primary" icon="play"
          disabled=${escolhido === null || medidor === false} run=${iniciar} />
      </div>
    </${Card}>`;
}

function Andamento({ st }) {
  const cancelar = async () => {
    try {
      await invoke('prova_cancel');
      // With the Windows prompt open the card itself says what is left to do.
      if (!st.pedindoPermissao) toast('ok', 'Cancelando a Prova…');
    } catch (e) {
      toast('erro', String(e));
    }
  };
  // Cancelled: the run ends at its next look, or, while Windows' prompt stays open, once the
  // player answers it (the prompt cannot be closed from here).
  const cancelada = st.cancelada && st.fase !== 'calculando';
  const rodadas = Array.from({ length: st.rodadas }, (_, i) => i + 1);
  const feito = st.fase === 'calculando' ? 1 : st.fase === 'medindo' ? 1 - st.restanteS / st.totalS : 0;
  return html`<${Card} title=${'Prova de FPS: ' + gameName(st.jogo)} id="prova-andamento" className="prova-run"
    subtitle="Continue jogando normalmente. O Zantor troca entre o PC sem ajustes e o Turbo sozinho."
    actions=${html`<${ActionButton} label="Cancelar" busyLabel="Cancelando…" tone="danger" icon="stop"
      disabled=${st.fase === 'calculando' || cancelada} run=${cancelar} />`}>
    <div class="prova-status" aria-live="polite" data-testid="prova-fase" data-fase=${st.fase}>
      ${cancelada && st.pedindoPermissao ? html`<${Icon} name="info" size=${18} />` : html`<${Spinner} />`}
      <strong>${cancelada ? 'Prova cancelada' : FASES[st.fase]}</strong>
      ${cancelada ? (st.pedindoPermissao
        ? html`<span data-testid="prova-cancelada">A Prova foi cancelada, mas o aviso do Windows continua aberto: clique em
          “Não” nele para fechá-lo.</span>`
        : html`<span class="dim" data-testid="prova-cancelada">Parando a medição…</span>`)
      : html`${st.fase === 'medindo' && html`<span>Rodada ${st.rodada} de ${st.rodadas}</span>
        <${Badge} tone=${st.turbo ? 'accent' : 'muted'}>${st.turbo ? 'com Turbo' : 'sem ajustes'}</${Badge}>
        <span class="dim">faltam ${mmss(st.restanteS)}</span>`}
      ${st.fase === 'preparando' && (st.pedindoPermissao
        ? html`<span data-testid="prova-aviso">O Windows está pedindo permissão para medir os quadros: clique em “Sim” no aviso do Windows.</span>`
        : html`<span class="dim">Ligando a base ${st.basePadrao ? '(PC padrão)' : ''} e o medidor de quadros…</span>`)}
      ${st.fase === 'calculando' && html`<span class="dim">Comparando as rodadas…</span>`}`}
    </div>
    <div class="progress" role="progressbar" aria-label="Andamento da Prova" aria-valuemin="0" aria-valuemax="100"
      aria-valuenow=${Math.round(feito * 100)}><span style=${{ width: `${Math.round(feito * 100)}%` }}></span></div>
    <ol class="rounds" aria-label="Rodadas">
      ${rodadas.map((k) => html`<li key=${k} class=${'round' + (k % 2 === 0 ? ' turbo' : '')
        + (st.fase === 'medindo' && k === st.rodada ? ' now' : '') + ((st.fase === 'medindo' && k < st.rodada) || st.fase === 'calculando' ? ' done' : '')}
        title=${k % 2 === 0 ? 'Rodada com Turbo' : 'Rodada sem ajustes'}>${k}</li>`)}
    </ol>
    <p class="dim small">Rodadas pares com Turbo, ímpares sem ajustes${st.basePadrao ? ' (perfil PC padrão)' : ''}.</p>
  </${Card}>`;
}

function Metrica({ nome, antes, depois, mudanca, ic, unidade, melhorMaior = true }) {
  const tom = !Number.isFinite(mudanca) || Math.abs(mudanca) < 0.05 ? '' : (mudanca > 0) === melhorMaior ? 'up' : 'down';
  return html`<tr>
    <th scope="row">${nome}</th>
    <td>${fmt1(antes)}${unidade}</td>
    <td>${fmt1(depois)}${unidade}</td>
    <td class=${'chg ' + tom}>${pct(mudanca)}${ic && html`<span class="dim small"> (${pct(ic[0])} a ${pct(ic[1])})</span>`}</td>
  </tr>`;
}

function Resultado({ st, limpar }) {
  const r = st.resultado;
  const c = r.comparacao;
  const v = VEREDITOS[c.veredito] || { titulo: c.veredito, tom: 'info', icone: 'info' };
  const low01a = media(r.antes.map((x) => x.low01_fps));
  const low01d = media(r.depois.map((x) => x.low01_fps));
  const chartsRef = useRef(null);
  const salvar = async () => {
    const png = await imagemDoResultado(chartsRef.current, st);
    const path = await invoke('salvar_arquivo', { path: `zantor-prova-${fileNamePart(gameName(r.jogo))}.png`, bytes: png })
      .catch((e) => { toast('erro', String(e)); return undefined; });
    if (path) toast('ok', 'Imagem salva em ' + path);
  };
  return html`
    <section class=${'card verdict tone-' + v.tom} aria-label="Veredito" data-testid="prova-veredito" data-veredito=${c.veredito}
      id="prova-fim" tabindex="-1">
      <div class="verdict-main">
        <div class="summary-icon"><${Icon} name=${v.icone} size=${26} /></div>
        <div>
          <p class="verdict-kicker">${c.veredito} · ${gameName(r.jogo)}</p>
          <h2>${v.titulo}</h2>
          <p class="verdict-text">${c.frase}</p>
        </div>
      </div>
      <div class="verdict-actions">
        <${ActionButton} label="Salvar imagem" busyLabel="Salvando…" icon="arquivo" run=${salvar} />
        <button type="button" class="btn btn-ghost" onClick=${limpar}>Nova prova</button>
      </div>
    </section>
    ${c.avisos.length > 0 && html`<${Banner} tone="warn" title="Atenção"><ul class="plain-list">
      ${c.avisos.map((a, i) => html`<li key=${i}>${a}</li>`)}</ul></${Banner}>`}
    <div class="two-cols">
      <${Card} title="Antes e depois" subtitle=${`Média de ${nRodadas(r.antes.length)} sem ajustes e ${r.depois.length} com Turbo.`}>
        <table class="compare">
          <thead><tr><th></th><th scope="col">Sem ajustes</th><th scope="col">Com Turbo</th><th scope="col">Mudança</th></tr></thead>
          <tbody>
            <${Metrica} nome="FPS médio" antes=${c.fps_medio.antes} depois=${c.fps_medio.depois} mudanca=${c.fps_medio.pct} ic=${c.fps_medio.ic95_pct} unidade="" />
            <${Metrica} nome="1% low" antes=${c.low1.antes} depois=${c.low1.depois} mudanca=${c.low1.pct} ic=${c.low1.ic95_pct} unidade="" />
            <${Metrica} nome="0,1% low" antes=${low01a} depois=${low01d} mudanca=${(low01d / low01a - 1) * 100} unidade="" />
            <${Metrica} nome="Travadas por minuto" antes=${c.travadas_por_min.antes - 0.01} depois=${c.travadas_por_min.depois - 0.01}
              mudanca=${c.travadas_por_min.pct} ic=${c.travadas_por_min.ic95_pct} unidade="" melhorMaior=${false} />
            ${c.input_lag_ms ? html`<${Metrica} nome="Atraso de entrada" antes=${c.input_lag_ms.antes} depois=${c.input_lag_ms.depois}
              mudanca=${c.input_lag_ms.pct} ic=${c.input_lag_ms.ic95_pct} unidade=" ms" melhorMaior=${false} />`
              : html`<tr><th scope="row">Atraso de entrada</th><td colspan="3" class="dim">sem leitura neste jogo</td></tr>`}
          </tbody>
        </table>
        <p class="dim small">Entre parênteses, a faixa de 95% de confiança da mudança.</p>
      </${Card}>
      <${Card} title="O que limita o jogo" subtitle=${GARGALO[r.gargalo] || r.gargalo}>
        <p>${r.conselho}</p>
      </${Card}>
    </div>
    <${Card} title="Tempo de cada quadro" id="prova-graficos"
      subtitle="Uma rodada típica de cada lado; linhas mais baixas e sem picos são melhores.">
      <div ref=${chartsRef}><${Graficos} grafico=${r.grafico} /></div>
    </${Card}>`;
}

function Graficos({ grafico }) {
  const antes = useRef(null);
  const depois = useRef(null);
  useEffect(() => {
    if (!grafico) return undefined;
    let vivo = true;
    let g = [];
    // The chart library comes with the first chart.
    import('../lib/graficos.js').then(({ graficoQuadros }) => {
      if (!vivo) return;
      const todos = [...grafico.antes, ...grafico.depois].filter(Number.isFinite);
      const yMax = Math.max(1, ...todos) * 1.1;
      const css = getComputedStyle(document.documentElement);
      const largura = Math.max(300, Math.floor(antes.current.clientWidth));
      g = [
        graficoQuadros(antes.current, grafico.antes, { cor: css.getPropertyValue('--text-2').trim(), titulo: 'Sem ajustes', yMax, largura, altura: 180 }),
        graficoQuadros(depois.current, grafico.depois, { cor: css.getPropertyValue('--accent').trim(), titulo: 'Com Turbo', yMax, largura, altura: 180 }),
      ];
    }, (e) => toast('erro', 'Não consegui carregar os gráficos: ' + String(e)));
    return () => {
      vivo = false;
      g.forEach((u) => u.destroy());
    };
  }, [grafico]);
  if (!grafico) return html`<${Empty}>Sem quadros suficientes para desenhar os gráficos.</${Empty}>`;
  return html`<div class="charts">
    <div class="chart" data-testid="grafico-antes" ref=${antes}></div>
    <div class="chart" data-testid="grafico-depois" ref=${depois}></div>
  </div>`;
}

// The result as one picture to share: the game and the verdict, its sentence wrapped to the
// picture's width, the main figures of both sides, and each chart under its own label. Laid out in
// the page's units and drawn at the screen's pixel ratio, the charts' own resolution, so that the
// texts keep their size beside the charts on any screen.
async function imagemDoResultado(el, st) {
  const canvases = el ? [...el.querySelectorAll('canvas')] : [];
  const css = getComputedStyle(document.documentElement);
  const cor = (nome, padrao) => css.getPropertyValue(nome).trim() || padrao;
  const fonte = css.getPropertyValue('--font').trim() || 'sans-serif';
  const r = st.resultado;
  const c = r.comparacao;
  const v = VEREDITOS[c.veredito] || { titulo: c.veredito, cor: '--text' };
  const margem = 24;
  const escala = window.devicePixelRatio || 1;
  const caixa = (cv) => ({ largura: cv.clientWidth || cv.width / escala, altura: cv.clientHeight || cv.height / escala });
  const w = Math.max(640, ...canvases.map((cv) => caixa(cv).largura));
  const medida = document.createElement('canvas').getContext('2d');

  // What to draw, top to bottom: texts (already wrapped) and the charts.
  const itens = [];
  let y = margem;
  const texto = (t, { tamanho = 15, peso = 400, tom = '--text', x = margem, largura = w, altura = 1.35 } = {}) => {
    medida.font = `${peso} ${tamanho}px ${fonte}`;
    const linhas = quebrarTexto(medida, t, largura);
    for (const l of linhas) {
      y += tamanho * altura;
      itens.push({ texto: l, x, y, font: medida.font, tom });
    }
  };
  const espaco = (n) => { y += n; };
  texto(`Prova de FPS · ${gameName(r.jogo)}`, { tamanho: 16, peso: 600, tom: '--text-2' });
  espaco(4);
  texto(v.titulo, { tamanho: 24, peso: 700, tom: v.cor });
  espaco(4);
  texto(c.frase);
  espaco(14);

  // The figures: a small table, one column per side and the change.
  const colunas = [0, 0.42, 0.62, 0.82].map((f) => margem + Math.round(f * w));
  const larguraColuna = (i) => (i + 1 < colunas.length ? colunas[i + 1] : margem + w) - colunas[i] - 8;
  const linha = (celulas, opcoes) => {
    const topo = y;
    let fundo = y;
    celulas.forEach((t, i) => {
      y = topo;
      texto(t, { ...opcoes, x: colunas[i], largura: larguraColuna(i) });
      fundo = Math.max(fundo, y);
    });
    y = fundo;
  };
  linha(['', 'Sem ajustes', 'Com Turbo', 'Mudança'], { tamanho: 13, peso: 600, tom: '--text-2' });
  const figura = (nome, m, menos = 0, unidade = '') => linha(
    [nome, fmt1(m.antes - menos) + unidade, fmt1(m.depois - menos) + unidade, pct(m.pct)], { tamanho: 15 });
  figura('FPS médio', c.fps_medio);
  figura('1% low', c.low1);
  figura('Travadas por minuto', c.travadas_por_min, 0.01);
  if (c.input_lag_ms) figura('Atraso de entrada', c.input_lag_ms, 0, ' ms');
  texto(`Média de ${nRodadas(r.antes.length)} sem ajustes e ${r.depois.length} com Turbo.`, { tamanho: 13, tom: '--text-3' });

  // Each chart under its label, in the chart's own colour.
  if (canvases.length) {
    espaco(16);
    texto('Tempo de cada quadro (ms) numa rodada típica de cada lado', { tamanho: 13, tom: '--text-3' });
  }
  canvases.forEach((cv, i) => {
    espaco(10);
    texto(i === 0 ? 'Sem ajustes' : 'Com Turbo', { tamanho: 16, peso: 600, tom: i === 0 ? '--text-2' : '--accent' });
    espaco(6);
    const { largura, altura } = caixa(cv);
    itens.push({ imagem: cv, x: margem, y, largura, altura });
    y += altura;
  });

  const out = document.createElement('canvas');
  out.width = Math.round((w + 2 * margem) * escala);
  out.height = Math.ceil((y + margem) * escala);
  const ctx = out.getContext('2d');
  ctx.scale(escala, escala);
  ctx.fillStyle = cor('--panel', '#141a23');
  ctx.fillRect(0, 0, w + 2 * margem, y + margem);
  for (const it of itens) {
    if (it.imagem) {
      ctx.drawImage(it.imagem, it.x, it.y, it.largura, it.altura);
    } else {
      ctx.font = it.font;
      ctx.fillStyle = cor(it.tom, '#e6ebf2');
      ctx.fillText(it.texto, it.x, it.y);
    }
  }
  const blob = await new Promise((resolve) => out.toBlob(resolve, 'image/png'));
  return [...new Uint8Array(await blob.arrayBuffer())];
}

// The lines of a text no wider than `largura` in the context's font: broken between words, and a
// word wider than a line (a long executable name) where it must.
function quebrarTexto(ctx, texto, largura) {
  const cabe = (t) => ctx.measureText(t).width <= largura;
  const linhas = [];
  let linha = '';
  for (const palavra of String(texto).split(/\s+/).filter(Boolean)) {
    const junto = linha ? linha + ' ' + palavra : palavra;
    if (cabe(junto)) {
      linha = junto;
      continue;
    }
    if (linha) linhas.push(linha);
    let resto = palavra;
    while (!cabe(resto)) {
      let n = resto.length - 1;
      while (n > 1 && !cabe(resto.slice(0, n))) n--;
      linhas.push(resto.slice(0, n));
      resto = resto.slice(n);
    }
    linha = resto;
  }
  if (linha) linhas.push(linha);
  return linhas;
}
