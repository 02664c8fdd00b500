// Charts (uPlot, packed from npm) in the page's colours. The library's style sheet is linked once,
// the first time a chart is drawn.
import uPlot from 'uplot';

let cssLinked = false;
export function linkCss() {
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
