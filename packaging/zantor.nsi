; The Zantor installer and its uninstaller (NSIS 3, 64-bit stubs).
;
; Made by packaging/instalador.sh (`make installer`), which passes:
;   VERSAO      the release's version (MAJOR.MINOR.PATCH)
;   ZANTOR_EXE  the Windows build's Zantor.exe
;   SAIDA       the installer to write (Zantor-<versão>.exe)
;   PRESENTMON, PRESENTMON_LICENCA   optional: the checked frame-capture program and its licence
;   ASSINAR     optional: a command that signs the file named by %1 in place (Authenticode)
;   ICONE       optional: the program's icon
;
; Two processes. The one the user starts runs as the user (asInvoker): it closes the user's running
; Zantor, puts back what Zantor changed in the user's account and starts the new Zantor as the user.
; Only copying the files and writing the machine's entries runs as administrator, in a copy of this
; same program started through the elevation prompt ("/ELEVADO"). So a standard account, whose
; prompt runs the copy as another account, still gets its own Zantor closed, undone and started.
;
; Arguments (the contract with the program's updater, docs/architecture.md "The installer"):
;   /S            silent: no window, no question
;   /P            passive: progress only, no question, closes by itself, starts Zantor at the end
;   /ENTREGA=PID  the copy of Zantor that started this installer and ends by itself
;   /APAGARDADOS  (uninstaller) the user's data folder goes too
; Exit codes: 0 done; 1 cancelled; 2 failed; 3 Zantor runs in another account; 4 Zantor did not
; close, or one of its files is in use; 5 Windows too old; 6 the administrator's permission was
; not given.

Unicode true
Target amd64-unicode
ManifestSupportedOS all
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh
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
!define SAIDA_FALHOU 2
!define SAIDA_OUTRA_CONTA 3
!define SAIDA_EM_USO 4
!define SAIDA_WINDOWS_ANTIGO 5
!define SAIDA_SEM_PERMISSAO 6
; What the program's installer mode answers (Zantor.exe --zt-instalacao).
!define MODO_OUTRA_SESSAO 3
!define MODO_NAO_FECHOU 4
!define MODO_FICOU_ALGO 5

Var Passivo        ; /P
Var Elevado        ; /ELEVADO: the administrator's part
Var Entrega        ; /ENTREGA=PID, digits only
Var ApagarDados    ; 1: the data folder goes
Var FicouAlgo      ; 1: something Zantor changed is still in force
Var TextoFinal
Var Resultado
Var Proprio        ; this program's own file, held against replacement until the elevated copy runs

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
  ; The pid goes into a command line: a plain positive number, else it is ignored.
  ClearErrors
  ${GetOptions} $R0 "/ENTREGA=" $R1
  ${IfNot} ${Errors}
    IntOp $R2 $R1 + 0
    ${If} "$R2" == "$R1"
    ${AndIf} $R2 > 0
      StrCpy $Entrega $R2
    ${EndIf}
  ${EndIf}
FunctionEnd
!macroend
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

; Ends the running copies of the installed Zantor (the program's own mode does it: a copy
; handing over is waited for, another one asked to end as the end of a Windows session does).
!macro FecharZantor UN exe
  DetailPrint "Fechando o Zantor aberto (o Turbo é desligado e os ajustes desfeitos)…"
  ${If} $Entrega != ""
    ExecWait '"${exe}" --zt-instalacao fechar "$INSTDIR" --entrega $Entrega' $0
  ${Else}
    ExecWait '"${exe}" --zt-instalacao fechar "$INSTDIR"' $0
  ${EndIf}
  ${If} $0 = ${MODO_OUTRA_SESSAO}
    Call ${UN}FalhouOutraConta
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
Function ${UN}FalhouNaoFechou
  StrCpy $0 "O Zantor não fechou a tempo. Feche-o pelo ícone ao lado do relógio (Sair) e tente de novo."
  SetErrorLevel ${SAIDA_EM_USO}
  Call ${UN}Falhar
FunctionEnd
Function ${UN}FalhouPermissao
  StrCpy $0 "Sem a permissão de administrador o Zantor não pode ser instalado nem removido de $INSTDIR. Nada foi mudado."
  SetErrorLevel ${SAIDA_SEM_PERMISSAO}
  Call ${UN}Falhar
FunctionEnd
; Says $0 and stops: on the page and in a message box; passive, on the progress page for a few
; seconds and then the installer closes by itself, asking nothing.
Function ${UN}Falhar
  DetailPrint "$0"
  ${If} $Passivo == 1
  ${AndIfNot} ${Silent}
    SetDetailsPrint textonly
    DetailPrint "$0"
    Sleep 8000
    Quit
  ${EndIf}
  MessageBox MB_OK|MB_ICONSTOP "$0" /SD IDOK
  Abort
FunctionEnd
!macroend
!insertmacro Falhas ""
!insertmacro Falhas "un."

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

  ; The program this installer starts may bring its window (or its prompt) to the front.
  System::Call 'user32::AllowSetForegroundWindow(i -1)'
  ; 1. The running Zantor ends in order (the new program's own mode, from this installer).
  InitPluginsDir
  SetOutPath "$PLUGINSDIR\zantor"
  File "/oname=Zantor.exe" "${ZANTOR_EXE}"
  SetOutPath "$PLUGINSDIR"
  !insertmacro FecharZantor "" "$PLUGINSDIR\zantor\Zantor.exe"

  ; 2. The files, as administrator.
  DetailPrint "Pedindo a permissão de administrador para copiar os arquivos…"
  !insertmacro ExecutarComoAdmin "$EXEPATH" "/ELEVADO /S"
  StrCpy $0 $Resultado
  System::Call 'kernel32::CloseHandle(p $Proprio)'
  ${If} $0 = -1
    Call Retomar
    Call FalhouPermissao
  ${ElseIf} $0 = ${SAIDA_EM_USO}
    Call Retomar
    Call FalhouNaoFechou
  ${ElseIf} $0 = ${SAIDA_SEM_PERMISSAO}
    Call Retomar
    Call FalhouPermissao
  ${ElseIf} $0 <> 0
    Call Retomar
    StrCpy $0 "A instalação falhou (código $0). O Zantor que já estava instalado continua como estava."
    SetErrorLevel ${SAIDA_FALHOU}
    Call Falhar
  ${EndIf}
  DetailPrint "Arquivos copiados para $INSTDIR."

  ; 3. Start with Windows names the installed copy (a copy once opened from Downloads may have it).
  ExecWait '"$INSTDIR\Zantor.exe" --zt-instalacao apontar-inicio'

  ; 4. The updater's copy ended for this: the new one takes its place, as the user.
  ${If} $Passivo == 1
    DetailPrint "Abrindo o Zantor…"
    Call AbrirZantor
  ${EndIf}
  SetErrorLevel 0
SectionEnd

; An update that failed: the copy that handed over comes back.
Function Retomar
  ${If} $Entrega != ""
  ${AndIf} ${FileExists} "$INSTDIR\Zantor.exe"
    Call AbrirZantor
  ${EndIf}
FunctionEnd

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
  RMDir "$INSTDIR\Zantor.exe.local"
  Delete "$INSTDIR\Zantor.exe.novo"
  Delete "$INSTDIR\PresentMon.exe.novo"
  Delete "$INSTDIR\${DESINSTALADOR}.novo"
FunctionEnd

; The administrator's part: the files, the Start-menu shortcut and the Uninstall entry.
Function Administrador
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    SetErrorLevel ${SAIDA_SEM_PERMISSAO}
    Quit
  ${EndIf}
  ; A file in use is never replaced, not even at the next restart.
  !insertmacro EmUso "$INSTDIR\Zantor.exe" 40
  StrCpy $3 $Resultado
  !insertmacro EmUso "$INSTDIR\PresentMon.exe" 4
  IntOp $3 $3 | $Resultado
  !insertmacro EmUso "$INSTDIR\${DESINSTALADOR}" 4
  IntOp $3 $3 | $Resultado
  ${If} $3 = 1
    SetErrorLevel ${SAIDA_EM_USO}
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
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "UninstallString" '"$INSTDIR\${DESINSTALADOR}"'
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "QuietUninstallString" '"$INSTDIR\${DESINSTALADOR}" /S'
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

Section "Uninstall"
  ${If} $Elevado == 1
    Call un.Administrador
    Return
  ${EndIf}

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
    DetailPrint "Desfazendo o que o Zantor mudou no Windows…"
    ExecWait '"$INSTDIR\Zantor.exe" --zt-instalacao reverter' $0
    ${If} $0 = ${MODO_NAO_FECHOU}
      Call un.FalhouNaoFechou
    ${ElseIf} $0 <> 0
      StrCpy $FicouAlgo 1
      DetailPrint "Algum ajuste do Zantor não pôde ser desfeito."
    ${EndIf}
    ; The user's own entries are cleaned by the program once its files are gone.
    InitPluginsDir
    CreateDirectory "$PLUGINSDIR\zantor"
    CopyFiles /SILENT "$INSTDIR\Zantor.exe" "$PLUGINSDIR\zantor"
  ${EndIf}

  ; 2. The files and the machine's entries, as administrator.
  DetailPrint "Pedindo a permissão de administrador para remover o Zantor…"
  !insertmacro ExecutarComoAdmin "$INSTDIR\${DESINSTALADOR}" "/ELEVADO /S"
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

  ; 3. The user's Run value and, when asked, the data folder.
  StrCpy $1 ""
  ${If} $ApagarDados == 1
    ${If} $FicouAlgo == 1
      DetailPrint "Seus dados ficaram: neles estão os registros para desfazer o que ainda está em vigor."
    ${Else}
      StrCpy $1 " --apagar-dados"
    ${EndIf}
  ${EndIf}
  ${If} ${FileExists} "$PLUGINSDIR\zantor\Zantor.exe"
    ExecWait '"$PLUGINSDIR\zantor\Zantor.exe" --zt-instalacao limpar-usuario "$INSTDIR"$1' $0
  ${EndIf}

  Call un.TextoDoFim
  SetErrorLevel 0
SectionEnd

Function un.EsperarRemocao
  SetRegView 64
  StrCpy $2 0
  ${Do}
    ClearErrors
    ReadRegStr $0 HKLM "${CHAVE_DESINSTALAR}" "FalhaDaRemocao"
    ${IfNot} ${Errors}
      DeleteRegValue HKLM "${CHAVE_DESINSTALAR}" "FalhaDaRemocao"
      ${If} $0 = ${SAIDA_EM_USO}
        Call un.FalhouNaoFechou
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
  ${If} $FicouAlgo == 1
    StrCpy $TextoFinal "$TextoFinal$\r$\n$\r$\nAlgum ajuste do Zantor não pôde ser desfeito (um aviso de permissão recusado, por exemplo). Seus dados ficaram com os registros: instale o Zantor de novo e use Reverter tudo."
  ${ElseIf} $ApagarDados == 1
    StrCpy $TextoFinal "$TextoFinal$\r$\n$\r$\nSeus dados do Zantor foram apagados."
  ${Else}
    SetShellVarContext current
    StrCpy $TextoFinal "$TextoFinal$\r$\n$\r$\nSeus dados do Zantor ficaram em $LOCALAPPDATA\Zantor, para uma próxima instalação."
    SetShellVarContext all
  ${EndIf}
  StrCpy $TextoFinal "$TextoFinal$\r$\n$\r$\nContinuam como estão: o que Restaurar padrões e as Correções puseram de volta (são os padrões do Windows), os pontos de restauração do Windows e os dados do Zantor de outras contas deste computador."
FunctionEnd

; The administrator's part of the removal: files, shortcut and the Uninstall entry. A failure is
; left in the entry for the user's side to read.
Function un.Administrador
  SetRegView 64
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    SetErrorLevel ${SAIDA_SEM_PERMISSAO}
    Quit
  ${EndIf}
  !insertmacro EmUso "$INSTDIR\Zantor.exe" 40
  StrCpy $3 $Resultado
  !insertmacro EmUso "$INSTDIR\PresentMon.exe" 4
  IntOp $3 $3 | $Resultado
  ${If} $3 = 1
    WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "FalhaDaRemocao" "${SAIDA_EM_USO}"
    SetErrorLevel ${SAIDA_EM_USO}
    Quit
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
  SetErrorLevel 0
FunctionEnd
