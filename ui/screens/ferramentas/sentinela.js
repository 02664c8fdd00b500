// "Sentinela": looks for mining programs, fake Windows processes, busy processes without a window
// and programs running from temporary or hidden folders; each suspect can be ended or checked by
// Windows Defender, both behind a confirmation.
import { html, useState, useRef, useEffect } from '../../lib/preact.js';
import { invoke } from '../../lib/api.js';
import { ActionButton, Badge, Banner, Card, ConfirmButton, Empty, Spinner, toast } from '../../lib/ui.js';

const NIVEL = { alto: { tom: 'bad', texto: 'risco alto' }, medio: { tom: 'warn', texto: 'atenção' } };

function Suspeito({ s, aoEncerrar }) {
  const [defender, setDefender] = useState(null);
  const [erro, setErro] = useState(null);
  const nivel = NIVEL[s.nivel] || NIVEL.medio;
  const verificar = async () => {
    setErro(null);
    setDefender(null);
    try {
      setDefender(await invoke('sentinela_defender', { caminho: s.caminho }));
    } catch (e) {
      setErro(String(e));
    }
  };
  const encerrar = async () => {
    try {
      await invoke('sentinela_encerrar', { pid: s.pid, nome: s.nome });
      toast('ok', `${s.nome} foi encerrado.`);
      aoEncerrar(s.pid);
    } catch (e) {
      toast('erro', String(e));
    }
  };
  return html`<li class=${'suspect tone-' + nivel.tom} data-testid="suspeito">
    <div class="suspect-head">
      <strong class="suspect-name">${s.nome}</strong>
      <${Badge} tone=${nivel.tom}>${nivel.texto}</${Badge}>
      <span class="dim small">PID ${s.pid}</span>
    </div>
    <div class="dim small suspect-path">${s.caminho || 'caminho não disponível'}</div>
    <ul class="suspect-reasons">${s.motivos.map((m, i) => html`<li key=${i}>${m}</li>`)}</ul>
    <div class="suspect-actions">
      ${s.pode_encerrar
        ? html`<${ConfirmButton} label="Encerrar" confirmLabel="Encerrar agora" busyLabel="Encerrando…"
            question=${`Encerrar ${s.nome}? O que ele não salvou se perde.`} run=${encerrar} />`
        : html`<${Badge} tone="muted">processo do Windows: não dá para encerrar</${Badge}>`}
      ${s.caminho && html`<${ConfirmButton} label="Verificar com o Defender" confirmLabel="Verificar"
        busyLabel="O Defender está verificando…" question="O Windows vai pedir permissão de administrador. Continuar?"
        run=${verificar} />`}
    </div>
    ${defender && html`<p class="suspect-result" role="status">${defender}</p>`}
    ${erro && html`<p class="suspect-error" role="alert">${erro}</p>`}
  </li>`;
}

export function Sentinela({ id }) {
  const [res, setRes] = useState(null);
  const [rodando, setRodando] = useState(false);
  const [rapida, setRapida] = useState(null);
  const vivo = useRef(true);
  useEffect(() => () => { vivo.current = false; }, []);

  const varrer = async () => {
    setRodando(true);
    try {
      const r = await invoke('sentinela_varrer');
      if (vivo.current) setRes(r);
    } catch (e) {
      toast('erro', String(e));
    } finally {
      if (vivo.current) setRodando(false);
    }
  };
  const rapidaDefender = async () => {
    try {
      setRapida(await invoke('sentinela_defender', {}));
    } catch (e) {
      toast('erro', String(e));
    }
  };
  const tirar = (pid) => setRes((r) => r && { ...r, suspeitos: r.suspeitos.filter((s) => s.pid !== pid) });

  return html`<${Card} id=${id} title="Sentinela" className="sentinela"
    subtitle="Procura mineradores de criptomoeda, processos que imitam o Windows, programas pesados sem janela e programas rodando de pastas temporárias."
    actions=${html`<${ActionButton} label=${res ? 'Procurar de novo' : 'Procurar agora'} busyLabel="Procurando…"
      icon="escudo" tone=${res ? 'secondary' : 'primary'} run=${varrer} />`}>
    ${rodando && html`<p class="dim" role="status"><${Spinner} /> Olhando os processos (leva até 3 s)…</p>`}
    ${!res && !rodando && html`<${Empty} icon="escudo">A busca só olha: nada é encerrado sem você confirmar.</${Empty}>`}
    ${res && !rodando && res.suspeitos.length === 0 && html`<${Banner} tone="ok" title="Nada suspeito">
      <p>${res.analisados} processos olhados; nenhum com cara de minerador, imitação ou coisa escondida.</p></${Banner}>`}
    ${res && res.suspeitos.length > 0 && html`<p class="dim small" data-testid="sentinela-resumo">${res.analisados} processos olhados;
      ${res.suspeitos.length === 1 ? ' 1 suspeito.' : ` ${res.suspeitos.length} suspeitos.`}</p>
      <ul class="suspects">${res.suspeitos.map((s) => html`<${Suspeito} key=${s.pid} s=${s} aoEncerrar=${tirar} />`)}</ul>`}
    ${res && html`<div class="suspect-quick">
      <${ConfirmButton} label="Verificação rápida do PC" confirmLabel="Iniciar" busyLabel="Iniciando…"
        question="O Windows vai pedir permissão de administrador para o Defender. Continuar?" run=${rapidaDefender} />
      ${rapida && html`<span role="status" class="dim small">${rapida}</span>`}
    </div>`}
  </${Card}>`;
}
