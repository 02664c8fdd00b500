; The Zantor installer and its uninstaller (NSIS 3, 64-bit stubs).
;
; Made by packaging/instalador.sh (`make installer`), which passes:
;   VERSAO      the release's version (MAJOR.MINOR.PATCH)
;   ZANTOR_EXE  the Windows build's Zantor.exe
;   SAIDA       the installer to write (Zantor-<versão>.exe)
;   PRESENTMON, PRESENTMON_LICENCA   optional: the checked frame-capture program and its licence
;   ASSINAR     optional: a command that signs the file named by %1 in place (Authenticode)
;   PLUGINS     optional: a folder of the NSIS plug-ins (amd64-unicode) signed with the same
;               certificate, used instead of NSIS's own: the installer extracts and loads them, and
;               Windows (Smart App Control) may refuse an unsigned library
;   ICONE       optional: the program's icon
;
; Two processes. The one the user starts runs as the user (asInvoker): it closes the user's running
; Zantor, puts back what Zantor changed in the user's account and starts the new Zantor as the user.
; Only copying the files and writing the machine's entries runs as administrator, in a copy of this
; same program started through the elevation prompt ("/ELEVADO"). So a standard account, whose
; prompt runs the copy as another account, still gets its own Zantor closed, undone and started.
;
; Arguments (the contract with the program's updater, docs/installer.md "The installer"):
;   /S            silent: no window, no question
;   /P            passive: progress only, no question, closes by itself, starts Zantor at the end
;   /ENTREGA=PID  the copy of Zantor that started this installer: it watches this installer until
;                 it takes that copy's place, then ends by itself
;   /REABRIR=EXE  last: that copy's executable, started again when the install fails
;   /APAGARDADOS  (uninstaller) the user's data folder goes too
; Exit codes: 0 done; 1 cancelled; 2 failed; 3 Zantor runs in another account; 4 Zantor did not
; close (or a task of it is still ending, or it runs as administrator), or one of its files is in
; use; 5 Windows too old; 6 the administrator's permission was not given; 7 a newer Zantor is
; installed (silent and passive; asked otherwise).
; Whatever fails once the running Zantor was closed (or the updater's copy ended), the Zantor
; that was open is started again, as the user, before the failure is said; one that did not
; close is not. A silent install that closed a Zantor opens the installed one when it is done.

Unicode true
Target amd64-unicode
ManifestSupportedOS all
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifdef PLUGINS
  !addplugindir /amd64-unicode "${PLUGINS}"
!endif

!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include WinVer.nsh
!include x64.nsh
!include MUI2.nsh

!ifndef VERSAO | ZANTOR_EXE | SAIDA
  !error "faltam VERSAO, ZANTOR_EXE ou SAIDA (use packaging/instalador.sh)"
!endif

!define PRODUTO "Zantor"
!define EDITOR "Tessmark"
!define CHAVE_DESINSTALAR "Software\Microsoft\Windows\CurrentVersion\Uninstall\Zantor"
!define DESINSTALADOR "Desinstalar.exe"

Name "${PRODUTO}"
OutFile "${SAIDA}"
InstallDir "$PROGRAMFILES64\${PRODUTO}"
BrandingText "${PRODUTO} ${VERSAO}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSAO}.0"
VIFileVersion "${VERSAO}.0"
VIAddVersionKey /LANG=1046 "ProductName" "${PRODUTO}"
VIAddVersionKey /LANG=1046 "CompanyName" "${EDITOR}"
VIAddVersionKey /LANG=1046 "FileDescription" "Instalador do ${PRODUTO}"
VIAddVersionKey /LANG=1046 "FileVersion" "${VERSAO}"
VIAddVersionKey /LANG=1046 "ProductVersion" "${VERSAO}"
VIAddVersionKey /LANG=1046 "LegalCopyright" "© ${EDITOR}"

!ifdef ASSINAR
  !finalize '${ASSINAR} "%1"' = 0
  !uninstfinalize '${ASSINAR} "%1"' = 0
!endif

; Exit codes.
!define SAIDA_CANCELADO 1
!define SAIDA_FALHOU 2
!define SAIDA_OUTRA_CONTA 3
!define SAIDA_EM_USO 4
!define SAIDA_WINDOWS_ANTIGO 5
!define SAIDA_SEM_PERMISSAO 6
!define SAIDA_MAIS_NOVA 7
; The elevated part's own answers to the user's side: which file another program holds (the
; installer then exits with SAIDA_EM_USO). Zantor.exe in use is SAIDA_EM_USO itself.
!define ELEVADO_DESINSTALADOR_EM_USO 8
!define ELEVADO_PRESENTMON_EM_USO 9
; What the program's installer mode answers (Zantor.exe --zt-instalacao).
!define MODO_OUTRA_SESSAO 3
!define MODO_NAO_FECHOU 4
!define MODO_FICOU_ALGO 5
!define MODO_NADA_A_REABRIR 8
!define MODO_TAREFA_TERMINANDO 9
!define MODO_COMO_ADMIN 10
!define MODO_AINDA_ABRINDO 11
; The copy handing over waits for this installer to show it runs (its first step sets the event),
; then watches it until it takes that copy's place (the second event): only then does the copy
; end. An installer that ends before leaves it running, and it says why.
!define SINAL_DE_VIDA "Local\Zantor.Instalador."
!define SINAL_DE_ENTREGA "Local\Zantor.Entrega."
; The uninstaller's elevated part, without an administrator's rights, tells the user's side at once.
!define SINAL_SEM_ADMIN "Local\Zantor.Remocao."
; What brings Zantor back at the next sign-in should this installer be ended after its handover
; (End task, an antivirus, the session's end): written then, removed at this installer's end.
!define CHAVE_VOLTA "Software\Microsoft\Windows\CurrentVersion\RunOnce"

Var Passivo        ; /P
Var Elevado        ; /ELEVADO: the administrator's part
Var Entrega        ; /ENTREGA=PID, digits only
Var ApagarDados    ; 1: the data folder goes
Var FicouAlgo      ; 1: something Zantor changed is still in force
Var TextoFinal
Var Resultado
Var Proprio        ; this program's own file, held against replacement until the elevated copy runs
Var Reabrir        ; /REABRIR=EXE
Var Esperar        ; (elevated uninstaller) /ESPERAR=PID: the user's side, whose file may be the uninstaller
Var Trabalhador    ; the new Zantor.exe in the plug-ins folder, for the user's side
Var EntregaH       ; the copy handing over, held from the start: Reabrir waits for its end
Var Motivo         ; the failure as said before Reabrir adds what it did: the reopened page's note
Var Assumiu        ; 1: the copy handing over was told to end (this installer takes its place)
Var NotaPasta      ; the plug-ins folder's name, in the note written at the handover only
Var SairGrupo      ; (uninstaller) the account's SID, to leave Performance Log Users (/SAIRGRUPO=)
Var FicouNoGrupo   ; (uninstaller) 1: the account is still in that group because of Zantor
Var SemAdmin       ; (uninstaller) the event the elevated part sets when it has no administrator's rights

;--------------------------------------------------------------------------------------------------
; Pages

!ifdef ICONE
  !define MUI_ICON "${ICONE}"
  !define MUI_UNICON "${ICONE}"
!else
  !define MUI_ICON "${NSISDIR}\Contrib\Graphics\Icons\modern-install.ico"
  !define MUI_UNICON "${NSISDIR}\Contrib\Graphics\Icons\modern-uninstall.ico"
!endif
!define MUI_ABORTWARNING
!define MUI_ABORTWARNING_TEXT "Cancelar a instalação do Zantor?"
!define MUI_UNABORTWARNING

!define MUI_WELCOMEPAGE_TITLE "Instalar o Zantor ${VERSAO}"
!define MUI_WELCOMEPAGE_TEXT "O Zantor será instalado em $INSTDIR, para todas as contas deste computador: só de lá ele pode usar as funções de administrador (Correções, medição de DPC, Restaurar padrões e a Prova de FPS).$\r$\n$\r$\nO Windows vai pedir a permissão de administrador para copiar os arquivos.$\r$\n$\r$\nSe o Zantor estiver aberto, ele será fechado em ordem: o Turbo desligado e os ajustes desfeitos.$\r$\n$\r$\n$_CLICK"
!define MUI_PAGE_CUSTOMFUNCTION_PRE PularSePassivo
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "O Zantor ${VERSAO} foi instalado"
!define MUI_FINISHPAGE_TEXT "O Zantor está em $INSTDIR e no menu Iniciar.$\r$\n$\r$\nClique em Concluir para fechar o instalador."
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Abrir o Zantor agora"
!define MUI_FINISHPAGE_RUN_FUNCTION AbrirZantor
!define MUI_PAGE_CUSTOMFUNCTION_PRE PularSePassivo
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "O Zantor será fechado em ordem, o que ele mudou no Windows será desfeito e o programa será removido de $INSTDIR. Seus dados ficam, a menos que você peça para apagá-los."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "O Zantor foi removido"
!define MUI_FINISHPAGE_TEXT "$TextoFinal"
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "PortugueseBR"

;--------------------------------------------------------------------------------------------------
; Shared helpers

; Reads the arguments both programs take.
!macro LerArgumentos UN
Function ${UN}LerArgumentos
  ${GetParameters} $R0
  ; /REABRIR= is last, as NSIS's own /D=: a path with spaces comes quoted whole ("/REABRIR=...")
  ; and holds no quote of its own. It is only ever started as the user, by the program's mode.
  ; The other switches are read from what comes before it.
  StrCpy $R1 0
  StrLen $R2 $R0
  ${Do}
    ${IfThen} $R1 >= $R2 ${|} ${ExitDo} ${|}
    StrCpy $R3 $R0 9 $R1
    ${If} $R3 == "/REABRIR="
      IntOp $R4 $R1 + 9
      StrCpy $R3 $R0 "" $R4
      ${Do}
        StrCpy $R4 $R3 1 -1
        ${If} $R4 == '"'
        ${OrIf} $R4 == " "
          StrCpy $R3 $R3 -1
        ${Else}
          ${ExitDo}
        ${EndIf}
      ${Loop}
      StrCpy $Reabrir $R3
      ${If} $R1 > 0
        IntOp $R4 $R1 - 1
        StrCpy $R3 $R0 1 $R4
        ${IfThen} $R3 == '"' ${|} StrCpy $R1 $R4 ${|}
      ${EndIf}
      StrCpy $R0 $R0 $R1
      ${ExitDo}
    ${EndIf}
    IntOp $R1 $R1 + 1
  ${Loop}
  ClearErrors
  ${GetOptions} $R0 "/P" $R1
  ${IfNot} ${Errors}
    StrCpy $Passivo 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/ELEVADO" $R1
  ${IfNot} ${Errors}
    StrCpy $Elevado 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/APAGARDADOS" $R1
  ${IfNot} ${Errors}
    StrCpy $ApagarDados 1
  ${EndIf}
  ; A pid goes into a command line: a plain positive number, else it is ignored.
  ClearErrors
  ${GetOptions} $R0 "/ENTREGA=" $R1
  ${IfNot} ${Errors}
    IntOp $R2 $R1 + 0
    ${If} "$R2" == "$R1"
    ${AndIf} $R2 > 0
      StrCpy $Entrega $R2
    ${EndIf}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/ESPERAR=" $R1
  ${IfNot} ${Errors}
    IntOp $R2 $R1 + 0
    ${If} "$R2" == "$R1"
    ${AndIf} $R2 > 0
      StrCpy $Esperar $R2
    ${EndIf}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/SAIRGRUPO=" $R1
  ${IfNot} ${Errors}
    Call ${UN}ConferirSid
    StrCpy $SairGrupo $R1
  ${EndIf}
FunctionEnd
!macroend
; A SID goes into a command line: $R1 is kept only when it is "S-" and then digits and hyphens
; (the program checks it again), else emptied. Uses $R2 to $R8.
!macro ConferirSid UN
Function ${UN}ConferirSid
  StrCpy $R2 $R1 2
  ${If} $R2 != "S-"
    StrCpy $R1 ""
    Return
  ${EndIf}
  StrLen $R3 $R1
  StrCpy $R4 2
  ${Do}
    ${IfThen} $R4 >= $R3 ${|} ${ExitDo} ${|}
    StrCpy $R5 $R1 1 $R4
    StrCpy $R6 0
    StrCpy $R7 0
    ${Do}
      StrCpy $R8 "0123456789-" 1 $R7
      ${IfThen} $R8 == "" ${|} ${ExitDo} ${|}
      ${IfThen} $R8 == $R5 ${|} StrCpy $R6 1 ${|}
      IntOp $R7 $R7 + 1
    ${Loop}
    ${If} $R6 = 0
      StrCpy $R1 ""
      Return
    ${EndIf}
    IntOp $R4 $R4 + 1
  ${Loop}
FunctionEnd
!macroend
!insertmacro ConferirSid ""
!insertmacro ConferirSid "un."
!insertmacro LerArgumentos ""
!insertmacro LerArgumentos "un."

; Windows 10 or later, 64-bit; otherwise a sentence and exit code 5.
!macro ExigirWindows
  ${IfNot} ${AtLeastWin10}
  ${OrIfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "O Zantor precisa do Windows 10 ou 11 de 64 bits." /SD IDOK
    SetErrorLevel ${SAIDA_WINDOWS_ANTIGO}
    Quit
  ${EndIf}
!macroend

; A line on the progress page: only these are shown there, never the commands that run.
!macro Dizer texto
  SetDetailsPrint both
  DetailPrint "${texto}"
  SetDetailsPrint none
!macroend

; Starts `file` with `args` through the elevation prompt, owned by this program's window, and
; waits for it. $Resultado: its exit code, or -1 when it did not start (the prompt declined).
; Uses $0 and $1.
!macro ExecutarComoAdmin file args
  ; SHELLEXECUTEINFOW (112 bytes): cbSize, fMask (SEE_MASK_NOCLOSEPROCESS|SEE_MASK_NOASYNC), hwnd,
  ; lpVerb, lpFile, lpParameters, lpDirectory, nShow (+4), hInstApp, lpIDList, lpClass, hkeyClass,
  ; dwHotKey (+4), hIcon, hProcess.
  System::Call '*(i 112, i 0x140, p $HWNDPARENT, w "runas", w "${file}", w "${args}", p 0, i 1, i 0, p 0, p 0, p 0, p 0, i 0, i 0, p 0, p 0) p .r0'
  System::Call 'shell32::ShellExecuteExW(p r0) i .r1'
  StrCpy $Resultado -1
  ${If} $1 <> 0
    System::Call '*$0(i, i, p, p, p, p, p, i, i, p, p, p, p, i, i, p, p .r1)'
    System::Call 'kernel32::WaitForSingleObject(p r1, i -1)'
    System::Call 'kernel32::GetExitCodeProcess(p r1, *i .s)'
    Pop $Resultado
    System::Call 'kernel32::CloseHandle(p r1)'
  ${EndIf}
  System::Free $0
!macroend

; Whether `file` is open in another process (a running program): opening it for writing with no
; sharing fails with ERROR_SHARING_VIOLATION. A missing file is not in use. Waits up to `tries`
; quarter seconds for it to be let go. $Resultado: 1 in use, 0 free. Uses $0 to $2.
!macro EmUso file tries
  StrCpy $2 0
  StrCpy $Resultado 0
  ${Do}
    ${IfNot} ${FileExists} "${file}"
      StrCpy $Resultado 0
      ${ExitDo}
    ${EndIf}
    System::Call 'kernel32::CreateFileW(w "${file}", i 0x40000000, i 0, p 0, i 3, i 0x80, p 0) p .r0 ?e'
    Pop $1
    ${If} $0 != -1
      System::Call 'kernel32::CloseHandle(p r0)'
      StrCpy $Resultado 0
      ${ExitDo}
    ${EndIf}
    ${If} $1 <> 32
    ${AndIf} $1 <> 33
      StrCpy $Resultado 0
      ${ExitDo}
    ${EndIf}
    StrCpy $Resultado 1
    IntOp $2 $2 + 1
    ${IfThen} $2 >= ${tries} ${|} ${ExitDo} ${|}
    Sleep 250
  ${Loop}
!macroend

; Puts the new file in place of the old one in one step (never at a restart).
!macro Substituir novo final
  System::Call 'kernel32::MoveFileExW(w "${novo}", w "${final}", i 0x9) i .r0 ?e'
  Pop $1
  ${If} $0 = 0
    Delete "${novo}"
    DetailPrint "Não consegui colocar ${final} no lugar (erro $1)."
    SetErrorLevel ${SAIDA_FALHOU}
    Abort
  ${EndIf}
!macroend

; Ends every running copy of Zantor of this account in order (the program's own mode does it: a
; copy handing over is waited for, any other, wherever its file lies, asked to end as the end of a
; Windows session does, or through its end request when it runs as administrator), and writes
; where those that ended lie for Reabrir. A program that cannot start leaves the error flag set
; and its exit code undefined: $0 is not read then.
!macro FecharZantor UN exe
  !insertmacro Dizer "Fechando o Zantor aberto (o Turbo é desligado e os ajustes desfeitos)…"
  StrCpy $0 ""
  ClearErrors
  ${If} $Entrega != ""
    ExecWait '"${exe}" --zt-instalacao fechar "$INSTDIR" --entrega $Entrega --lista "$PLUGINSDIR\fechados.txt"' $0
  ${Else}
    ExecWait '"${exe}" --zt-instalacao fechar "$INSTDIR" --lista "$PLUGINSDIR\fechados.txt"' $0
  ${EndIf}
  ${If} ${Errors}
    StrCpy $1 "${exe}"
    Call ${UN}FalhouTrabalhador
  ${ElseIf} $0 = ${MODO_OUTRA_SESSAO}
    Call ${UN}FalhouOutraConta
  ${ElseIf} $0 = ${MODO_TAREFA_TERMINANDO}
    Call ${UN}FalhouTarefaTerminando
  ${ElseIf} $0 = ${MODO_COMO_ADMIN}
    Call ${UN}FalhouComoAdmin
  ${ElseIf} $0 = ${MODO_AINDA_ABRINDO}
    Call ${UN}FalhouAindaAbrindo
  ${ElseIf} $0 <> 0
    Call ${UN}FalhouNaoFechou
  ${EndIf}
!macroend

!macro Falhas UN
Function ${UN}FalhouOutraConta
  StrCpy $0 "O Zantor está aberto em outra conta deste computador. Peça para fechá-lo lá (Sair, no ícone do Zantor ao lado do relógio) e tente de novo."
  SetErrorLevel ${SAIDA_OUTRA_CONTA}
  Call ${UN}Falhar
FunctionEnd
; A copy asked to end (or the one handing over) still runs: it hangs, or did not end in time.
Function ${UN}FalhouNaoFechou
  StrCpy $0 "O Zantor não fechou a tempo. Se o ícone dele ainda estiver ao lado do relógio, feche-o por lá (Sair); depois, tente de novo."
  SetErrorLevel ${SAIDA_EM_USO}
  Call ${UN}Falhar
FunctionEnd
; Zantor itself closed; a measurement or an administrator's task of it was still ending.
Function ${UN}FalhouTarefaTerminando
  StrCpy $0 "Uma medição ou outra tarefa do Zantor ainda está terminando. Tente de novo em um minuto."
  SetErrorLevel ${SAIDA_EM_USO}
  Call ${UN}Falhar
FunctionEnd
; A copy still starting, which never showed its window (nor its icon beside the clock) in time.
Function ${UN}FalhouAindaAbrindo
  StrCpy $0 "O Zantor ainda estava abrindo e não mostrou a janela a tempo de ser fechado. Espere a janela dele aparecer, feche-o (Sair, no ícone ao lado do relógio) e tente de novo."
  SetErrorLevel ${SAIDA_EM_USO}
  Call ${UN}Falhar
FunctionEnd
; A copy running as administrator that nothing this account sends reaches (another account's).
Function ${UN}FalhouComoAdmin
  StrCpy $0 "O Zantor está aberto como administrador, e daqui não é possível fechá-lo. Feche-o pelo ícone ao lado do relógio (Sair) e tente de novo."
  SetErrorLevel ${SAIDA_EM_USO}
  Call ${UN}Falhar
FunctionEnd
; $1: the program that could not be started (an antivirus or a policy against programs in the
; temporary folder).
Function ${UN}FalhouTrabalhador
  !if "${UN}" == ""
    StrCpy $0 "O instalador não conseguiu rodar o Zantor novo a partir da pasta temporária ($1): um antivírus ou uma política do Windows pode ter bloqueado. Nenhum arquivo do Zantor foi mudado. Libere o instalador no antivírus e tente de novo."
  !else
    StrCpy $0 "O desinstalador não conseguiu rodar $1: um antivírus ou uma política do Windows pode tê-lo bloqueado. Nada foi removido."
  !endif
  SetErrorLevel ${SAIDA_FALHOU}
  Call ${UN}Falhar
FunctionEnd
; $1: the file another program holds.
Function ${UN}FalhouArquivoEmUso
  StrCpy $0 "O arquivo $1 está em uso por outro programa, e nenhum arquivo do Zantor foi mudado. Feche esse programa e tente de novo."
  SetErrorLevel ${SAIDA_EM_USO}
  Call ${UN}Falhar
FunctionEnd
; Says $0 and stops: on the page and in a message box; passive, whole on the progress page for
; a while and then the installer closes by itself, asking nothing. The Zantor that was open is
; started again first (the installer's side), and the sentence says so.
Function ${UN}Falhar
  !if "${UN}" == ""
    StrCpy $Motivo $0
    Call Reabrir
    Call EsquecerVolta
  !endif
  SetOutPath "$TEMP"
  !insertmacro Dizer "$0"
  ${If} $Passivo == 1
  ${AndIfNot} ${Silent}
    Call ${UN}MostrarFalhaInteira
    Sleep 25000
    Quit
  ${EndIf}
  MessageBox MB_OK|MB_ICONSTOP "$0" /SD IDOK
  SetDetailsPrint both
  Abort
FunctionEnd
; The progress page's status line holds one line: in passive mode the failure $0 takes its place
; and the list's, in a label that wraps (SS_LEFT | SS_EDITCONTROL | SS_NOPREFIX: words wrap, a
; word longer than the line is broken, "&" shows as itself), under a header that says it failed.
; Controls of the page's own thread, changed through messages it answers while this waits.
Function ${UN}MostrarFalhaInteira
  FindWindow $1 "#32770" "" $HWNDPARENT
  GetDlgItem $2 $1 1006
  GetDlgItem $3 $1 1016
  GetDlgItem $4 $1 1004
  ${If} $2 = 0
  ${OrIf} $3 = 0
    Return
  ${EndIf}
  System::Call '*(i, i, i, i) p .r5'
  System::Call '*(i, i, i, i) p .r6'
  System::Call 'user32::GetWindowRect(p r2, p r5)'
  System::Call 'user32::GetWindowRect(p r3, p r6)'
  System::Call 'user32::MapWindowPoints(p 0, p r1, p r5, i 2)'
  System::Call 'user32::MapWindowPoints(p 0, p r1, p r6, i 2)'
  System::Call '*$5(i .r7, i .r8, i, i)'
  System::Call '*$6(i, i, i .r9, i .R9)'
  System::Free $5
  System::Free $6
  IntOp $R8 $9 - $7
  IntOp $R9 $R9 - $8
  ShowWindow $3 ${SW_HIDE}
  ShowWindow $4 ${SW_HIDE}
  System::Call 'user32::SetWindowLongW(p r2, i -16, i 0x50002080)'
  System::Call 'user32::SetWindowPos(p r2, p 0, i r7, i r8, i R8, i R9, i 0x34)'
  SendMessage $2 ${WM_SETTEXT} 0 "STR:$0"
  GetDlgItem $5 $HWNDPARENT 1037
  GetDlgItem $6 $HWNDPARENT 1038
  !if "${UN}" == ""
    ${If} $Entrega != ""
      SendMessage $5 ${WM_SETTEXT} 0 "STR:O Zantor não foi atualizado"
    ${Else}
      SendMessage $5 ${WM_SETTEXT} 0 "STR:O Zantor não foi instalado"
    ${EndIf}
  !else
    SendMessage $5 ${WM_SETTEXT} 0 "STR:O Zantor não foi removido"
  !endif
  SendMessage $6 ${WM_SETTEXT} 0 "STR:O que aconteceu e o que fazer:"
FunctionEnd
!macroend

;--------------------------------------------------------------------------------------------------
; The installer

Function .onInit
  !insertmacro ExigirWindows
  Call LerArgumentos
  SetShellVarContext all
  ; No other folder: only one that only administrators can change lets the program start its
  ; administrator copies, and this is the one every Windows has.
  StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUTO}"
  ${If} $Elevado == 1
    SetSilent silent
    Return
  ${EndIf}
  ${If} $Passivo == 1
    SetAutoClose true
  ${EndIf}
  ; Nobody may put another program in this file's place before the elevated copy starts from it.
  System::Call 'kernel32::CreateFileW(w "$EXEPATH", i 0x80000000, i 1, p 0, i 3, i 0x80, p 0) p .r0'
  StrCpy $Proprio $0
  ; The copy handing over, held (SYNCHRONIZE) while its process id still names it. It waits for
  ; this installer's sign of life, and stays (saying that the update did not start) when none
  ; comes: an installer that dies before this line leaves it running. It then watches this
  ; installer until its handover (the Section, right before it waits for that copy's end).
  StrCpy $EntregaH 0
  ${If} $Entrega != ""
    System::Call 'kernel32::OpenProcess(i 0x100000, i 0, i $Entrega) p .r0'
    StrCpy $EntregaH $0
    System::Call 'kernel32::OpenEventW(i 0x2, i 0, w "${SINAL_DE_VIDA}$Entrega") p .r0'
    ${If} $0 P<> 0
      System::Call 'kernel32::SetEvent(p r0)'
      System::Call 'kernel32::CloseHandle(p r0)'
    ${EndIf}
  ${EndIf}
FunctionEnd

Function PularSePassivo
  ${IfThen} $Passivo == 1 ${|} Abort ${|}
FunctionEnd

Function AbrirZantor
  Exec '"$INSTDIR\Zantor.exe" --zt-instalacao abrir'
FunctionEnd

Section "Zantor"
  ${If} $Elevado == 1
    Call Administrador
    Return
  ${EndIf}
  SetDetailsPrint none

  ; The program this installer starts may bring its window (or its prompt) to the front.
  System::Call 'user32::AllowSetForegroundWindow(i -1)'
  ; The new program's own mode does what is the user's, from this installer's plug-ins folder. The
  ; current folder goes back out of it at once: that folder goes when the installer ends.
  InitPluginsDir
  SetOutPath "$PLUGINSDIR\zantor"
  File "/oname=Zantor.exe" "${ZANTOR_EXE}"
  SetOutPath "$TEMP"
  StrCpy $Trabalhador "$PLUGINSDIR\zantor\Zantor.exe"

  ; 0. An older release over a newer one: asked; silent or passive, refused.
  Call NaoRebaixar
  ; The updater's copy has watched this installer so far, and stays should it end before this
  ; line: from here it ends, and a failure opens it again.
  Call AssumirEntrega
  ; 1. Every running Zantor of this account ends in order.
  !insertmacro FecharZantor "" "$Trabalhador"

  ; 2. The files, as administrator.
  !insertmacro Dizer "Pedindo a permissão de administrador para copiar os arquivos…"
  !insertmacro ExecutarComoAdmin "$EXEPATH" "/ELEVADO /S"
  StrCpy $1 $Resultado
  System::Call 'kernel32::CloseHandle(p $Proprio)'
  ${If} $1 = -1
  ${OrIf} $1 = ${SAIDA_SEM_PERMISSAO}
    StrCpy $0 "Sem a permissão de administrador o Zantor não pode ser instalado em $INSTDIR: nenhum arquivo foi mudado."
    SetErrorLevel ${SAIDA_SEM_PERMISSAO}
    Call Falhar
  ${ElseIf} $1 = ${SAIDA_EM_USO}
    StrCpy $1 "$INSTDIR\Zantor.exe"
    Call FalhouArquivoEmUso
  ${ElseIf} $1 = ${ELEVADO_DESINSTALADOR_EM_USO}
    StrCpy $1 "$INSTDIR\${DESINSTALADOR}"
    Call FalhouArquivoEmUso
  ${ElseIf} $1 = ${ELEVADO_PRESENTMON_EM_USO}
    StrCpy $1 "$INSTDIR\PresentMon.exe"
    Call FalhouArquivoEmUso
  ${ElseIf} $1 <> 0
    Call FalhouInstalacao
  ${EndIf}
  !insertmacro Dizer "Arquivos copiados para $INSTDIR."
  ; An update that failed before, this one or another, is no longer what the page should say.
  Call EsquecerFalha

  ; 3. Start with Windows names the installed copy (a copy once opened from Downloads may have it).
  ExecWait '"$INSTDIR\Zantor.exe" --zt-instalacao apontar-inicio'

  ; 4. The updater's copy ended for this: the new one takes its place, as the user. Silent, the
  ;    installed copy opens when a Zantor was closed for the install (the updater's, or one that
  ;    "fechar" closed): what was open is open again.
  ${If} $Passivo == 1
    !insertmacro Dizer "Abrindo o Zantor…"
    Call AbrirZantor
  ${ElseIf} ${Silent}
    ${If} $Entrega != ""
    ${OrIf} ${FileExists} "$PLUGINSDIR\fechados.txt"
      Call AbrirZantor
    ${EndIf}
  ${EndIf}
  Call EsquecerVolta
  SetDetailsPrint both
  SetErrorLevel 0
SectionEnd

; An older release than the one installed: its data folder may be of a newer format, and the
; program's own update never goes back. Asked; silent or passive, refused (exit code 7).
Function NaoRebaixar
  SetRegView 64
  ClearErrors
  ReadRegStr $1 HKLM "${CHAVE_DESINSTALAR}" "DisplayVersion"
  ${If} ${Errors}
  ${OrIf} $1 == ""
    Return
  ${EndIf}
  ${VersionCompare} "$1" "${VERSAO}" $2
  ${If} $2 <> 1
    Return
  ${EndIf}
  ${If} $Passivo == 1
  ${OrIf} ${Silent}
    StrCpy $0 "O Zantor $1, mais novo, já está instalado, e esta é a versão ${VERSAO}: nada foi mudado."
    SetErrorLevel ${SAIDA_MAIS_NOVA}
    Call Falhar
  ${EndIf}
  ${IfNot} ${Cmd} `MessageBox MB_YESNO|MB_ICONEXCLAMATION|MB_DEFBUTTON2 "O Zantor $1, mais novo, já está instalado. Instalar a versão ${VERSAO}, mais antiga, no lugar dele?$\r$\n$\r$\nO que o Zantor $1 gravou nos seus dados pode não ser lido por ela." IDYES`
    SetOutPath "$TEMP"
    !insertmacro Dizer "Nada foi mudado: o Zantor $1 continua instalado."
    SetErrorLevel ${SAIDA_CANCELADO}
    Abort
  ${EndIf}
FunctionEnd

; The administrator's part failed: says with what the install is left.
Function FalhouInstalacao
  StrCpy $0 "A instalação falhou (código $1)."
  ClearErrors
  GetDLLVersion "$INSTDIR\Zantor.exe" $2 $3
  ${IfNot} ${Errors}
    IntOp $4 $2 >> 16
    IntOp $5 $2 & 0xFFFF
    IntOp $6 $3 >> 16
    StrCpy $0 "$0 O Zantor em $INSTDIR está na versão $4.$5.$6."
  ${Else}
    StrCpy $0 "$0 Nada foi instalado em $INSTDIR."
  ${EndIf}
  SetErrorLevel ${SAIDA_FALHOU}
  Call Falhar
FunctionEnd

; Once a running Zantor was closed (or the updater's copy ended) and the install then fails, that
; Zantor starts again, as the user: the updater's copy (/REABRIR), else what "fechar" closed (only
; copies that ended are listed). The updater's copy finds the failure in its data folder and its
; page says it ($Motivo, written by this installer itself: its own program may be what cannot run).
; An updater's copy not yet told to end still runs and watches this installer: it reads the
; failure when this installer ends, and is not started again. $0 gets what is true of it. A
; program that cannot start sets the error flag, and its exit code is not read.
Function Reabrir
  SetDetailsPrint none
  ${If} $Entrega != ""
  ${AndIf} $Assumiu != 1
    Call AnotarFalha
    Return
  ${EndIf}
  ; A copy handing over that still ends would turn the new start away: its end comes first. One
  ; that has not ended (WaitForSingleObject: not 0) is still open, and is not started again.
  StrCpy $3 0
  ${If} $EntregaH P<> 0
    System::Call 'kernel32::WaitForSingleObject(p $EntregaH, i 60000) i .r3'
  ${EndIf}
  ; Past the handover the note says this failure, also when the copy handing over did not end in
  ; time (the note written at the handover would say this installer was ended).
  ${If} $Entrega != ""
    Call AnotarFalha
  ${EndIf}
  StrCpy $2 ${MODO_NADA_A_REABRIR}
  ${If} $Reabrir != ""
  ${AndIf} $3 = 0
    ClearErrors
    ExecWait '"$Trabalhador" --zt-instalacao abrir "$Reabrir"' $2
    ${If} ${Errors}
      ; The new program cannot run from here (what failed, or an antivirus took it): the
      ; updater's copy is started directly, by this installer, which runs as the user who
      ; started it.
      ClearErrors
      Exec '"$Reabrir"'
      StrCpy $2 0
      ${IfThen} ${Errors} ${|} StrCpy $2 6 ${|}
    ${EndIf}
  ${EndIf}
  ${If} $2 <> 0
    ; What fechar closed; an updater's copy that did not start stays the answer when nothing else was.
    ClearErrors
    ExecWait '"$Trabalhador" --zt-instalacao reabrir "$PLUGINSDIR\fechados.txt"' $3
    ${IfThen} ${Errors} ${|} StrCpy $3 ${MODO_NADA_A_REABRIR} ${|}
    ${If} $3 <> ${MODO_NADA_A_REABRIR}
    ${OrIf} $2 = ${MODO_NADA_A_REABRIR}
      StrCpy $2 $3
    ${EndIf}
  ${EndIf}
  ${If} $2 = 0
    ${If} $Entrega != ""
      StrCpy $0 "$0 O Zantor foi aberto de novo, e a atualização pode ser feita de novo depois (Configurações, Verificar atualização)."
    ${Else}
      StrCpy $0 "$0 O Zantor que estava aberto foi aberto de novo."
    ${EndIf}
  ${ElseIf} $2 <> ${MODO_NADA_A_REABRIR}
    StrCpy $0 "$0 O Zantor que estava aberto não pôde ser aberto de novo: abra-o pelo menu Iniciar ou pela pasta onde ele está."
  ${EndIf}
FunctionEnd

; The updater's copy has watched this installer until now: told that it takes its place, it ends
; (the handover event), and a failure from here on opens it again. Should this installer be ended
; from here on before its end (End task on a window that seems stuck, an antivirus, the session's
; end), nothing would bring Zantor back nor say why: so first the failed update's note is written
; (this installer's end replaces or removes it), naming this installer's plug-ins folder for the
; next start to remove, and Zantor is set to start at the next sign-in (removed at the end).
Function AssumirEntrega
  ${If} $Entrega == ""
    Return
  ${EndIf}
  StrCpy $Motivo "O instalador da atualização foi fechado antes de terminar (pelo Gerenciador de Tarefas, por um antivírus ou pelo fim da sessão do Windows), e o Zantor não foi atualizado. O Turbo, desligado para a atualização, continua desligado."
  ${GetFileName} "$PLUGINSDIR" $NotaPasta
  Call AnotarFalha
  StrCpy $NotaPasta ""
  ${If} $Reabrir != ""
    WriteRegStr HKCU "${CHAVE_VOLTA}" "${PRODUTO}" '"$Reabrir"'
  ${Else}
    WriteRegStr HKCU "${CHAVE_VOLTA}" "${PRODUTO}" '"$INSTDIR\Zantor.exe"'
  ${EndIf}
  System::Call 'kernel32::OpenEventW(i 0x2, i 0, w "${SINAL_DE_ENTREGA}$Entrega") p .r0'
  ${If} $0 P<> 0
    System::Call 'kernel32::SetEvent(p r0)'
    System::Call 'kernel32::CloseHandle(p r0)'
  ${EndIf}
  StrCpy $Assumiu 1
FunctionEnd

; The user's data folder's "state" folder, as the program names it (the user's side runs as the
; user). $R0.
!macro PastaDoEstado
  SetShellVarContext current
  StrCpy $R0 "$LOCALAPPDATA\${PRODUTO}\state"
  SetShellVarContext all
!macroend

; The failed update's note for the updater's copy ($Motivo for this version), written as the
; program writes it: "state\atualizacao_falhou.json", {"versao", "motivo", "quando"} in UTF-8,
; whole (a ".novo" file moved over it in one step). This installer writes it itself: the program
; it carries may be what an antivirus keeps from running. A data folder that is not there (no copy
; of this account ever ran) gets none. Uses $R0 to $R9.
Function AnotarFalha
  !insertmacro PastaDoEstado
  ${IfNot} ${FileExists} "$R0\*.*"
    Return
  ${EndIf}
  ; The sentence as a JSON string: quotes and backslashes escaped, line ends as \n, no other
  ; control character.
  StrCpy $R1 ""
  StrCpy $R2 0
  ${Do}
    StrCpy $R3 $Motivo 1 $R2
    ${IfThen} $R3 == "" ${|} ${ExitDo} ${|}
    ${If} $R3 == '"'
      StrCpy $R3 '\"'
    ${ElseIf} $R3 == "\"
      StrCpy $R3 "\\"
    ${ElseIf} $R3 == "$\n"
      StrCpy $R3 "\n"
    ${ElseIf} $R3 == "$\r"
    ${OrIf} $R3 == "$\t"
      StrCpy $R3 " "
    ${EndIf}
    StrCpy $R1 "$R1$R3"
    IntOp $R2 $R2 + 1
  ${Loop}
  ; Unix seconds: the system time (100 ns since 1601) less the 1601-to-1970 span.
  System::Call 'kernel32::GetSystemTimeAsFileTime(*l .R4)'
  System::Int64Op $R4 / 10000000
  Pop $R4
  System::Int64Op $R4 - 11644473600
  Pop $R4
  ${If} $NotaPasta != ""
    StrCpy $R1 '{"versao":"${VERSAO}","motivo":"$R1","quando":$R4,"pasta":"$NotaPasta"}'
  ${Else}
    StrCpy $R1 '{"versao":"${VERSAO}","motivo":"$R1","quando":$R4}'
  ${EndIf}
  ; UTF-8 bytes (the length counts the final zero, which is not written).
  System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w R1, i -1, p 0, i 0, p 0, p 0) i .R5'
  ${If} $R5 < 2
    Return
  ${EndIf}
  System::Alloc $R5
  Pop $R6
  System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w R1, i -1, p R6, i R5, p 0, p 0) i .R5'
  IntOp $R5 $R5 - 1
  ; CREATE_ALWAYS, no sharing; then moved over the note (MOVEFILE_REPLACE_EXISTING |
  ; MOVEFILE_WRITE_THROUGH).
  System::Call 'kernel32::CreateFileW(w "$R0\atualizacao_falhou.json.novo", i 0x40000000, i 0, p 0, i 2, i 0x80, p 0) p .R7'
  ${If} $R7 != -1
  ${AndIf} $R5 > 0
    System::Call 'kernel32::WriteFile(p R7, p R6, i R5, *i .R8, p 0) i .R9'
    System::Call 'kernel32::FlushFileBuffers(p R7)'
    System::Call 'kernel32::CloseHandle(p R7)'
    ${If} $R9 <> 0
    ${AndIf} $R8 = $R5
      System::Call 'kernel32::MoveFileExW(w "$R0\atualizacao_falhou.json.novo", w "$R0\atualizacao_falhou.json", i 0x9) i .R9'
    ${EndIf}
    Delete "$R0\atualizacao_falhou.json.novo"
  ${EndIf}
  System::Free $R6
FunctionEnd

; This installer ends: nothing is to bring Zantor back at the next sign-in (a failure opened it
; again, or it failed before anything closed it, or the install opened the new one).
Function EsquecerVolta
  DeleteRegValue HKCU "${CHAVE_VOLTA}" "${PRODUTO}"
FunctionEnd

; An install that succeeded makes every failed update's note untrue (its version, or an older
; one, is installed now).
Function EsquecerFalha
  !insertmacro PastaDoEstado
  Delete "$R0\atualizacao_falhou.json"
FunctionEnd

!insertmacro Falhas ""

; A folder that is already there (an older install, or a copy moved in by hand and so still the
; account's) goes to Administrators, with only what it inherits from Program Files, before anything
; is written into it. Zantor has no libraries: any beside it would load into its elevated copies,
; and so would a redirection of their loading; what an interrupted install left goes too (a link
; among them is removed, never followed).
Function DarPastaAosAdministradores
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    Return
  ${EndIf}
  System::Call 'advapi32::ConvertStringSidToSidW(w "S-1-5-32-544", *p .r1) i .r0'
  ${If} $0 <> 0
    ; An empty access list, not protected: the folder keeps only what it inherits.
    System::Call '*(&i8) p .r2'
    System::Call 'advapi32::InitializeAcl(p r2, i 8, i 2)'
    ; OWNER | DACL | UNPROTECTED_DACL
    System::Call 'advapi32::SetNamedSecurityInfoW(w "$INSTDIR", i 1, i 0x20000005, p r1, p 0, p r2, p 0) i .r0'
    ${If} $0 <> 0
      DetailPrint "Não consegui passar a pasta $INSTDIR para os administradores (erro $0)."
    ${EndIf}
    System::Free $2
    System::Call 'kernel32::LocalFree(p r1)'
  ${EndIf}
  Delete "$INSTDIR\*.dll"
  Delete "$INSTDIR\Zantor.exe.manifest"
  Delete "$INSTDIR\Zantor.exe.local"
  Push "$INSTDIR\Zantor.exe.local"
  Call RemoverSemSeguir
  Delete "$INSTDIR\Zantor.exe.novo"
  Delete "$INSTDIR\PresentMon.exe.novo"
  Delete "$INSTDIR\${DESINSTALADOR}.novo"
  ; A frame-capture program this installer does not carry goes too: the program would run it as
  ; administrator, and one left by the account (in a folder moved in) is refused with a sentence
  ; that only a new install could mend. Its "resources" folder, where the program also looks, goes
  ; when nothing else is in it; a link there goes as itself.
  !ifndef PRESENTMON
    Delete "$INSTDIR\PresentMon.exe"
    Delete "$INSTDIR\PresentMon-LICENCA.txt"
  !endif
  System::Call 'kernel32::GetFileAttributesW(w "$INSTDIR\resources") i .r0'
  ${If} $0 <> -1
    IntOp $1 $0 & 0x400
    ${If} $1 = 0
      Delete "$INSTDIR\resources\PresentMon.exe"
    ${EndIf}
    RMDir "$INSTDIR\resources"
  ${EndIf}
FunctionEnd

; Removes the folder on the stack with what is in it, never following a link or junction (each
; goes as itself, what it leads to stays).
Function RemoverSemSeguir
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  System::Call 'kernel32::GetFileAttributesW(w "$R0") i .R1'
  ${If} $R1 <> -1
    IntOp $R2 $R1 & 0x400
    ${If} $R2 <> 0
      RMDir "$R0"
      Delete "$R0"
    ${Else}
      FindFirst $R3 $R2 "$R0\*.*"
      ${DoWhile} $R2 != ""
        ${If} $R2 != "."
        ${AndIf} $R2 != ".."
          System::Call 'kernel32::GetFileAttributesW(w "$R0\$R2") i .R1'
          IntOp $R1 $R1 & 0x410
          ${If} $R1 <> 0
            Push "$R0\$R2"
            Call RemoverSemSeguir
          ${Else}
            Delete "$R0\$R2"
          ${EndIf}
        ${EndIf}
        FindNext $R3 $R2
      ${Loop}
      FindClose $R3
      RMDir "$R0"
    ${EndIf}
  ${EndIf}
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

; The administrator's part: the files, the Start-menu shortcut and the Uninstall entry.
Function Administrador
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    SetErrorLevel ${SAIDA_SEM_PERMISSAO}
    Quit
  ${EndIf}
  ; Something that is not a folder has the install's name: nothing can be written there.
  ${If} ${FileExists} "$INSTDIR"
  ${AndIfNot} ${FileExists} "$INSTDIR\*.*"
    SetErrorLevel ${SAIDA_FALHOU}
    Quit
  ${EndIf}
  ; A file in use is never replaced, not even at the next restart; the user's side says which.
  !insertmacro EmUso "$INSTDIR\Zantor.exe" 40
  ${If} $Resultado = 1
    SetErrorLevel ${SAIDA_EM_USO}
    Quit
  ${EndIf}
  !insertmacro EmUso "$INSTDIR\${DESINSTALADOR}" 4
  ${If} $Resultado = 1
    SetErrorLevel ${ELEVADO_DESINSTALADOR_EM_USO}
    Quit
  ${EndIf}
  !insertmacro EmUso "$INSTDIR\PresentMon.exe" 4
  ${If} $Resultado = 1
    SetErrorLevel ${ELEVADO_PRESENTMON_EM_USO}
    Quit
  ${EndIf}

  Call DarPastaAosAdministradores
  SetOutPath "$INSTDIR"
  SetOverwrite on
  ; Each file is written whole beside its place, then moved over the old one.
  File "/oname=Zantor.exe.novo" "${ZANTOR_EXE}"
  !insertmacro Substituir "$INSTDIR\Zantor.exe.novo" "$INSTDIR\Zantor.exe"
  !ifdef PRESENTMON
    File "/oname=PresentMon.exe.novo" "${PRESENTMON}"
    !insertmacro Substituir "$INSTDIR\PresentMon.exe.novo" "$INSTDIR\PresentMon.exe"
    File "/oname=PresentMon-LICENCA.txt" "${PRESENTMON_LICENCA}"
  !endif
  WriteUninstaller "$INSTDIR\${DESINSTALADOR}.novo"
  !insertmacro Substituir "$INSTDIR\${DESINSTALADOR}.novo" "$INSTDIR\${DESINSTALADOR}"

  SetShellVarContext all
  CreateShortcut "$SMPROGRAMS\${PRODUTO}.lnk" "$INSTDIR\Zantor.exe" "" "$INSTDIR\Zantor.exe" 0

  SetRegView 64
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "DisplayName" "${PRODUTO}"
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "DisplayVersion" "${VERSAO}"
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "Publisher" "${EDITOR}"
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "DisplayIcon" "$INSTDIR\Zantor.exe,0"
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "InstallLocation" "$INSTDIR"
  ; Run in place (_?=, NSIS's own switch, last and unquoted): the caller waits for the removal
  ; itself and reads its result in the exit code.
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "UninstallString" '"$INSTDIR\${DESINSTALADOR}" _?=$INSTDIR'
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "QuietUninstallString" '"$INSTDIR\${DESINSTALADOR}" /S _?=$INSTDIR'
  WriteRegDWORD HKLM "${CHAVE_DESINSTALAR}" "NoModify" 1
  WriteRegDWORD HKLM "${CHAVE_DESINSTALAR}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${CHAVE_DESINSTALAR}" "EstimatedSize" $0
  DeleteRegValue HKLM "${CHAVE_DESINSTALAR}" "FalhaDaRemocao"
  SetErrorLevel 0
FunctionEnd

;--------------------------------------------------------------------------------------------------
; The uninstaller

Function un.onInit
  Call un.LerArgumentos
  SetShellVarContext all
  ${If} $Elevado == 1
    SetSilent silent
  ${EndIf}
FunctionEnd

!insertmacro Falhas "un."

Function un.FalhouPermissao
  StrCpy $0 "Sem a permissão de administrador o Zantor não pode ser removido de $INSTDIR: nenhum arquivo foi removido."
  SetErrorLevel ${SAIDA_SEM_PERMISSAO}
  Call un.Falhar
FunctionEnd

Section "Uninstall"
  ${If} $Elevado == 1
    Call un.Administrador
    Return
  ${EndIf}
  SetDetailsPrint none
  InitPluginsDir

  ${If} $ApagarDados != 1
    MessageBox MB_YESNO|MB_ICONQUESTION "Apagar também os seus dados do Zantor (configurações, diário e registros dos ajustes)?$\r$\n$\r$\nNão: eles ficam para uma próxima instalação." /SD IDNO IDNO +2
    StrCpy $ApagarDados 1
  ${EndIf}

  ; Zantor's undo may need its own elevation prompt: it may come to the front.
  System::Call 'user32::AllowSetForegroundWindow(i -1)'
  ${If} ${FileExists} "$INSTDIR\Zantor.exe"
    ; 1. Zantor ends in order, then whatever a copy that ended abruptly left in force is put back
    ;    (what its next start would have done), before any file goes.
    !insertmacro FecharZantor "un." "$INSTDIR\Zantor.exe"
    !insertmacro Dizer "Desfazendo o que o Zantor mudou no Windows…"
    ExecWait '"$INSTDIR\Zantor.exe" --zt-instalacao reverter' $0
    ${If} $0 = ${MODO_NAO_FECHOU}
      Call un.FalhouNaoFechou
    ${ElseIf} $0 <> 0
      StrCpy $FicouAlgo 1
      !insertmacro Dizer "Algum ajuste do Zantor não pôde ser desfeito."
    ${EndIf}
    ; The user's own entries are cleaned by the program once its files are gone.
    CreateDirectory "$PLUGINSDIR\zantor"
    CopyFiles /SILENT "$INSTDIR\Zantor.exe" "$PLUGINSDIR\zantor"
    ; The account Zantor put in Performance Log Users (with the user's agreement, for the frame
    ; capture) leaves it with the files: the administrator's part takes it out.
    ClearErrors
    ExecWait '"$INSTDIR\Zantor.exe" --zt-instalacao grupo "$PLUGINSDIR\grupo.txt"' $0
    ${IfNot} ${Errors}
    ${AndIf} $0 = 0
      Call un.LerSidDoGrupo
    ${EndIf}
  ${EndIf}

  ; 2. The files and the machine's entries, as administrator. Run in place (_?=), this program's
  ;    file is the uninstaller: the elevated part removes it once this process has ended. An
  ;    elevated part without an administrator's rights sets the event this side made.
  !insertmacro Dizer "Pedindo a permissão de administrador para remover o Zantor…"
  System::Call 'kernel32::GetCurrentProcessId() i .r0'
  System::Call 'kernel32::CreateEventW(p 0, i 1, i 0, w "${SINAL_SEM_ADMIN}$0") p .r1'
  StrCpy $SemAdmin $1
  StrCpy $1 ""
  ${If} $SairGrupo != ""
    StrCpy $1 " /SAIRGRUPO=$SairGrupo"
  ${EndIf}
  !insertmacro ExecutarComoAdmin "$INSTDIR\${DESINSTALADOR}" "/ELEVADO /S /ESPERAR=$0$1"
  ${If} $Resultado = -1
    Call un.FalhouPermissao
  ${ElseIf} $Resultado <> 0
    StrCpy $0 "A remoção não começou (código $Resultado)."
    SetErrorLevel ${SAIDA_FALHOU}
    Call un.Falhar
  ${EndIf}
  ; The elevated uninstaller runs on from a copy of its own, so the result is read off the
  ; machine: the Uninstall entry gone, or the failure it left there.
  Call un.EsperarRemocao

  ; 3. Whether the account left the group, as the machine says it now: while it has not, the
  ;    record of it stays in the data folder.
  ${If} $SairGrupo != ""
  ${AndIf} ${FileExists} "$PLUGINSDIR\zantor\Zantor.exe"
    ClearErrors
    ExecWait '"$PLUGINSDIR\zantor\Zantor.exe" --zt-instalacao grupo "$PLUGINSDIR\grupo-depois.txt"' $0
    ${IfNot} ${Errors}
    ${AndIf} $0 = 0
      StrCpy $FicouNoGrupo 1
      !insertmacro Dizer "Sua conta continua no grupo Usuários de log de desempenho, em que o Zantor a incluiu."
    ${EndIf}
  ${EndIf}

  ; 4. The user's Run value and, when asked, the data folder.
  StrCpy $1 ""
  ${If} $ApagarDados == 1
    ${If} $FicouAlgo == 1
    ${OrIf} $FicouNoGrupo == 1
      SetShellVarContext current
      !insertmacro Dizer "Seus dados ficaram em $LOCALAPPDATA\Zantor: neles estão os registros para desfazer o que ainda está em vigor."
      SetShellVarContext all
    ${Else}
      StrCpy $1 " --apagar-dados"
    ${EndIf}
  ${EndIf}
  ${If} ${FileExists} "$PLUGINSDIR\zantor\Zantor.exe"
    ExecWait '"$PLUGINSDIR\zantor\Zantor.exe" --zt-instalacao limpar-usuario "$INSTDIR"$1' $0
  ${EndIf}

  Call un.TextoDoFim
  SetDetailsPrint both
  SetErrorLevel 0
SectionEnd

; The SID "grupo" wrote (one line), kept only when it is "S-" and digits and hyphens.
Function un.LerSidDoGrupo
  ClearErrors
  FileOpen $1 "$PLUGINSDIR\grupo.txt" r
  ${If} ${Errors}
    Return
  ${EndIf}
  FileRead $1 $2 200
  FileClose $1
  ${Do}
    StrCpy $3 $2 1 -1
    ${If} $3 == "$\n"
    ${OrIf} $3 == "$\r"
      StrCpy $2 $2 -1
    ${Else}
      ${ExitDo}
    ${EndIf}
  ${Loop}
  ; The same check the elevated part's arguments get.
  StrCpy $R1 $2
  Call un.ConferirSid
  StrCpy $SairGrupo $R1
FunctionEnd

Function un.EsperarRemocao
  SetRegView 64
  StrCpy $2 0
  ${Do}
    ; The elevated part ran without an administrator's rights: it could write nothing, not even
    ; its failure in the entry.
    ${If} $SemAdmin P<> 0
      System::Call 'kernel32::WaitForSingleObject(p $SemAdmin, i 0) i .r0'
      ${If} $0 = 0
        Call un.FalhouPermissao
      ${EndIf}
    ${EndIf}
    ClearErrors
    ReadRegStr $0 HKLM "${CHAVE_DESINSTALAR}" "FalhaDaRemocao"
    ${IfNot} ${Errors}
      DeleteRegValue HKLM "${CHAVE_DESINSTALAR}" "FalhaDaRemocao"
      ${If} $0 = ${SAIDA_EM_USO}
        StrCpy $1 "$INSTDIR\Zantor.exe"
        Call un.FalhouArquivoEmUso
      ${ElseIf} $0 = ${ELEVADO_PRESENTMON_EM_USO}
        StrCpy $1 "$INSTDIR\PresentMon.exe"
        Call un.FalhouArquivoEmUso
      ${EndIf}
      StrCpy $0 "A remoção falhou (código $0)."
      SetErrorLevel ${SAIDA_FALHOU}
      Call un.Falhar
    ${EndIf}
    ClearErrors
    ReadRegStr $0 HKLM "${CHAVE_DESINSTALAR}" "DisplayName"
    ${If} ${Errors}
    ${AndIfNot} ${FileExists} "$INSTDIR\Zantor.exe"
      ${ExitDo}
    ${EndIf}
    IntOp $2 $2 + 1
    ${If} $2 > 480
      StrCpy $0 "A remoção não terminou em dois minutos."
      SetErrorLevel ${SAIDA_FALHOU}
      Call un.Falhar
    ${EndIf}
    Sleep 250
  ${Loop}
FunctionEnd

Function un.TextoDoFim
  StrCpy $TextoFinal "O Zantor foi removido deste computador."
  SetShellVarContext current
  ${If} $FicouNoGrupo == 1
    StrCpy $TextoFinal "$TextoFinal$\r$\n$\r$\nSua conta continua no grupo Usuários de log de desempenho, em que o Zantor a incluiu para medir os quadros sem pedir permissão, e o registro disso ficou em $LOCALAPPDATA\Zantor. Para tirá-la, um administrador pode usar Gerenciamento do computador › Usuários e grupos locais."
  ${EndIf}
  ${If} $FicouAlgo == 1
    StrCpy $TextoFinal "$TextoFinal$\r$\n$\r$\nAlgum ajuste do Zantor não pôde ser desfeito (um aviso de permissão recusado, por exemplo). Seus dados ficaram em $LOCALAPPDATA\Zantor, com os registros para desfazê-lo: instale o Zantor de novo e use Reverter tudo."
  ${ElseIf} $ApagarDados == 1
    StrCpy $TextoFinal "$TextoFinal$\r$\n$\r$\nSeus dados do Zantor foram apagados."
  ${Else}
    StrCpy $TextoFinal "$TextoFinal$\r$\n$\r$\nSeus dados do Zantor ficaram em $LOCALAPPDATA\Zantor, para uma próxima instalação."
  ${EndIf}
  SetShellVarContext all
  StrCpy $TextoFinal "$TextoFinal$\r$\n$\r$\nContinuam como estão: o que Restaurar padrões e as Correções puseram de volta (são os padrões do Windows), os pontos de restauração do Windows e os dados do Zantor de outras contas deste computador."
FunctionEnd

; The administrator's part of the removal: files, shortcut and the Uninstall entry. A failure is
; left in the entry for the user's side to read. The user's side (/ESPERAR) may run in place, from
; the uninstaller itself: that file and the folder go once it has ended.
Function un.Administrador
  SetRegView 64
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    ${If} $Esperar != ""
      System::Call 'kernel32::OpenEventW(i 0x2, i 0, w "${SINAL_SEM_ADMIN}$Esperar") p .r1'
      ${If} $1 P<> 0
        System::Call 'kernel32::SetEvent(p r1)'
        System::Call 'kernel32::CloseHandle(p r1)'
      ${EndIf}
    ${EndIf}
    SetErrorLevel ${SAIDA_SEM_PERMISSAO}
    Quit
  ${EndIf}
  ; Held from now on: the process id cannot name another process later.
  StrCpy $5 0
  ${If} $Esperar != ""
    System::Call 'kernel32::OpenProcess(i 0x100000, i 0, i $Esperar) p .r5'
  ${EndIf}
  !insertmacro EmUso "$INSTDIR\Zantor.exe" 40
  ${If} $Resultado = 1
    WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "FalhaDaRemocao" "${SAIDA_EM_USO}"
    SetErrorLevel ${SAIDA_EM_USO}
    Quit
  ${EndIf}
  !insertmacro EmUso "$INSTDIR\PresentMon.exe" 4
  ${If} $Resultado = 1
    WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "FalhaDaRemocao" "${ELEVADO_PRESENTMON_EM_USO}"
    SetErrorLevel ${SAIDA_EM_USO}
    Quit
  ${EndIf}
  ; The account Zantor put in Performance Log Users leaves it, through the program still here
  ; (a failure is seen by the user's side, which asks the machine again).
  ${If} $SairGrupo != ""
    ExecWait '"$INSTDIR\Zantor.exe" --zt-instalacao sair-do-grupo "$SairGrupo"'
  ${EndIf}
  Delete "$INSTDIR\Zantor.exe"
  Delete "$INSTDIR\PresentMon.exe"
  Delete "$INSTDIR\PresentMon-LICENCA.txt"
  Delete "$INSTDIR\Zantor.exe.novo"
  Delete "$INSTDIR\PresentMon.exe.novo"
  Delete "$INSTDIR\${DESINSTALADOR}.novo"
  Delete "$INSTDIR\${DESINSTALADOR}"
  ${If} ${FileExists} "$INSTDIR\Zantor.exe"
    WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "FalhaDaRemocao" "${SAIDA_FALHOU}"
    SetErrorLevel ${SAIDA_FALHOU}
    Quit
  ${EndIf}
  ; Only an empty folder goes: what someone else put there stays.
  RMDir "$INSTDIR"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUTO}.lnk"
  DeleteRegKey HKLM "${CHAVE_DESINSTALAR}"
  ; The user's side, run in place, still holds the uninstaller: it goes once that side has ended
  ; (its last page may stay open a while: waited for up to an hour).
  ${If} $5 P<> 0
    ${If} ${FileExists} "$INSTDIR\${DESINSTALADOR}"
      System::Call 'kernel32::WaitForSingleObject(p r5, i 3600000)'
      Delete "$INSTDIR\${DESINSTALADOR}"
      RMDir "$INSTDIR"
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r5)'
  ${EndIf}
  SetErrorLevel 0
FunctionEnd
