// Charts (uPlot, packed from npm) in the page's colours. This module and the library are a file of
// their own, loaded with the first chart (import('../lib/graficos.js')): the first screen does not
// wait for them. The library's style sheet is linked once, the first time a chart is drawn.
import uPlot from 'uplot';

let cssLinked = false;
function linkCss() {
  if (cssLinked) return;
  cssLinked = true;
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = '/vendor/uplot.css';
  document.head.appendChild(link);
}

const css = (name) => getComputedStyle(document.documentElement).getPropertyValue(name).trim();

// A frame-time chart: the points in time order (ms), on a y scale up to yMax.
export function graficoQuadros(el, pontos, { cor, titulo, yMax, largura, altura }) {
  linkCss();
  const xs = pontos.map((_, i) => i);
  const ys = pontos.map((v) => (Number.isFinite(v) ? v : null));
  const eixo = { stroke: css('--text-3'), grid: { stroke: css('--line'), width: 1 }, ticks: { stroke: css('--line') },
    font: '11px ' + css('--font') };
  return new uPlot({
    title: titulo,
    width: largura,
    height: altura,
    cursor: { drag: { x: false, y: false } },
    legend: { show: false },
    scales: { x: { time: false }, y: { range: [0, yMax] } },
    axes: [
      { ...eixo, values: () => [], size: 8 },
      { ...eixo, label: 'ms por quadro', labelFont: '11px ' + css('--font'), size: 44 },
    ],
    series: [{}, { label: 'Tempo do quadro', stroke: cor, width: 1.5, fill: cor + '22', points: { show: false } }],
  }, [xs, ys], el);
}

// The live monitor's chart: processor, memory, commit and 3D use in %, over the seconds shown.
export function graficoAoVivo(el, largura, altura) {
  linkCss();
  return new uPlot({
    width: largura, height: altura,
    scales: { x: { time: false }, y: { range: [0, 100] } },
    axes: [{ stroke: '#8b93a1', grid: { stroke: '#222833' }, values: (u, v) => v.map((s) => `${Math.round(s)} s`) },
      { stroke: '#8b93a1', grid: { stroke: '#222833' }, values: (u, v) => v.map((p) => `${p}%`) }],
    series: [{ label: 'tempo' },
      { label: 'Processador', stroke: '#3ddc97', width: 2 },
      { label: 'Memória', stroke: '#6fb1ff', width: 2 },
      { label: 'Commit', stroke: '#f2b84b', width: 2 },
      { label: 'GPU 3D', stroke: '#ff6b6b', width: 2 }],
    legend: { live: false },
  }, [[], [], [], [], []], el);
}
