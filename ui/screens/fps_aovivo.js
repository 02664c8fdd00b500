// The live frame rate while playing: the switch, the game, its frames per second and input
// latency, and what the readout is doing in words. A card of its own, for any screen.
import { html, useState, useEffect, useRef } from '../lib/preact.js';
import { follow, invoke, latest } from '../lib/api.js';
import { Badge, Banner, Card, Spinner, Switch, toast } from '../lib/ui.js';
import { number } from '../lib/format.js';
import { naPastaDoZantor, useInstalacao } from './instalacao.js';

const ESTADOS = {
  '': { texto: 'Iniciando…' },
  desligado: { texto: 'Desligado. Ligue para ver o FPS do jogo enquanto você joga.' },
  'sem-jogo': { texto: 'Nenhum jogo aberto agora.' },
  prova: { texto: 'Em pausa: a Prova de FPS está medindo o jogo.' },
  pedindo: { texto: 'Pedindo permissão ao Windows para medir os quadros…', espera: true },
  permitir: { texto: 'A medição precisa do “Sim” do Windows. Clique em “Permitir agora” para ver o aviso.', acao: 'Permitir agora' },
  recusado: { texto: 'Sem permissão para medir os quadros deste jogo.', acao: 'Tentar de novo', tom: 'warn' },
  // The folder goes in when known: sem-medidor's text is made per card.
  'sem-medidor': { tom: 'erro' },
  erro: { texto: 'Não consegui iniciar o medidor de quadros.', acao: 'Tentar de novo', tom: 'erro' },
  esperando: { texto: 'Esperando os quadros do jogo…', espera: true },
  medindo: { texto: '' },
};

// Where to get the frame-capture program and where it goes, for a copy that lacks it.
export function ComoTerPresentMon({ instalacao }) {
  return html`<p data-testid="como-ter-presentmon">Baixe o PresentMon de graça na página de versões da Intel,${' '}
    <span class="mono">github.com/GameTechDev/PresentMon/releases</span> (o arquivo PresentMon-…-x64.exe), e copie-o
    para essa pasta com o nome PresentMon.exe.${instalacao && instalacao.instalado
      ? ' Como a pasta fica em Arquivos de Programas, o Windows pede a permissão de um administrador para copiar o arquivo para lá.'
      : ''}</p>`;
}

// semMedidorDito: the screen already says above that the frame-capture program is missing, and
// where to get it.
export function FpsAoVivoCard({ semMedidorDito = false } = {}) {
  const [st, setSt] = useState(latest('zantor:fps') || null);
  const [ocupado, setOcupado] = useState(false);
  const [falha, setFalha] = useState(null);
  const instalacao = useInstalacao();
  // Statuses heard so far: an answer is shown only if no status came while it was on the way (the
  // core's loop may already have said what the switch led to, and says it only once).
  const ouvidos = useRef(0);
  useEffect(() => {
    return follow('zantor:fps', 'fps_aovivo_get', (s) => {
      ouvidos.current++;
      setSt(s);
    }, (e) => setFalha(String(e)));
  }, []);
  const ligar = async (ligar) => {
    setOcupado(true);
    const antes = ouvidos.current;
    try {
      const s = await invoke('fps_aovivo_definir', { ligar });
      if (ouvidos.current === antes) setSt(s);
    } catch (e) {
      toast('erro', String(e));
    } finally {
      setOcupado(false);
    }
  };
  if (!st) {
    return html`<${Card} title="FPS ao vivo">${falha
      ? html`<${Banner} tone="erro" title="Não consegui ler o FPS ao vivo"><p>${falha}</p></${Banner}>`
      : html`<div class="loading"><${Spinner} /> Carregando…</div>`}</${Card}>`;
  }
  const semMedidor = st.estado === 'sem-medidor';
  const e = semMedidor
    ? { ...ESTADOS['sem-medidor'], texto: semMedidorDito
      ? 'Falta o PresentMon.exe, o programa que mede os quadros: veja acima onde baixá-lo.'
      : `Falta o PresentMon.exe, o programa que mede os quadros, ${naPastaDoZantor(instalacao)}.` }
    : ESTADOS[st.estado] || { texto: st.estado };
  const medindo = st.estado === 'medindo' && Number.isFinite(st.fps);
  return html`<${Card} title="FPS ao vivo" id="fps-aovivo" className="fps-card"
    subtitle="Quadros por segundo e atraso de entrada do jogo aberto, medidos a cada segundo."
    actions=${html`<label class="switch-label"><span>${st.ligado ? 'Ligado' : 'Desligado'}</span>
      <${Switch} checked=${st.ligado} busy=${ocupado} label="FPS ao vivo" onChange=${ligar} /></label>`}>
    <div class="fps-readout" data-testid="fps-aovivo" data-estado=${st.estado} aria-live="polite">
      <div class="fps-big">
        <span class="fps-number">${medindo ? number(st.fps, 1) : '—'}</span><span class="fps-unit">FPS</span>
      </div>
      <div class="fps-side">
        ${st.jogo && html`<div class="fps-game">${st.jogo}</div>`}
        ${medindo && html`<div class="dim">${Number.isFinite(st.inputMs)
          ? `Atraso de entrada: ${number(st.inputMs, 1)} ms` : 'Atraso de entrada: sem leitura'}</div>`}
        ${e.texto && html`<div class=${'fps-state' + (e.tom ? ' tone-' + e.tom : '')}>
          ${e.espera && html`<${Spinner} />`}<span>${e.texto}</span></div>`}
        ${st.ligado && e.acao && html`<button type="button" class="btn btn-small btn-secondary" disabled=${ocupado}
          onClick=${() => ligar(true)}>${e.acao}</button>`}
      </div>
      ${medindo && html`<${Badge} tone="accent">ao vivo</${Badge}>`}
    </div>
    ${semMedidor && !semMedidorDito && html`<div class="fps-detail small"><${ComoTerPresentMon} instalacao=${instalacao} /></div>`}
    ${st.detalhe && !semMedidor && html`<p class="fps-detail dim small" title="Último registro do FPS ao vivo">${st.detalhe}</p>`}
  </${Card}>`;
}
