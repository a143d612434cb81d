; Windows installer of Velto Backup Tool (64-bit): both executables into Program Files\Velto Backup Tool,
; the sample configuration where none is, the service registered by the executable's own INSTALL SILENT
; (with its event log source) and started, and an uninstaller listed in "Apps and features" that stops and
; removes the service and the programs and keeps configuration, logs and backups.
;
;   makensis /DVERSAO=0.1.0 /DVERSAO_ARQUIVO=0.1.0.0 /DBIN=<folder of the .exe files> /DSAIDA=<setup.exe> VeltoBackupTool.nsi
;
; Silent: setup.exe /S, into another folder: /D=C:\Other Folder (last, unquoted). Exit code 0 when the
; service is installed and running, 1 when it is installed but did not start, 2 when nothing was
; installed (or the installation stopped half-way; the message says what is left).

Target amd64-unicode

!ifndef VERSAO
  !error "VERSAO (x.y.z) is missing"
!endif
!ifndef VERSAO_ARQUIVO
  !error "VERSAO_ARQUIVO (x.y.z.w) is missing"
!endif
!ifndef BIN
  !error "BIN (folder of the executables) is missing"
!endif
!ifndef SAIDA
  !error "SAIDA (the installer to write) is missing"
!endif

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define PRODUTO "Velto Backup Tool"
!define EDITOR "Velto"
!define SERVICO "srvVeltoBackupTool"
!define EXECUTAVEL "velto-backup-tool.exe"
!define CONFIGURACAO "VeltoConfiguracao.xml"
!define DESINSTALADOR "uninstall.exe"
!define CHAVE_DESINSTALACAO "Software\Microsoft\Windows\CurrentVersion\Uninstall\VeltoBackupTool"
!define CHAVE_ORIGEM_EVENTOS "SYSTEM\CurrentControlSet\Services\EventLog\Application\${SERVICO}"

; How long a stop and a start may take, in half seconds. A stop waits for the service's own shutdown,
; which may first let a running tool end.
!define ESPERA_PARADA 240
!define ESPERA_INICIO 60

Name "${PRODUTO} ${VERSAO}"
OutFile "${SAIDA}"
InstallDir "$PROGRAMFILES64\${PRODUTO}"
; A new version goes where the earlier one is.
InstallDirRegKey HKLM "${CHAVE_DESINSTALACAO}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; What the service still needs before its first backup (a silent installation shows no page).
!define MUI_FINISHPAGE_TITLE "Próximos passos"
!define MUI_FINISHPAGE_TEXT_LARGE
!define MUI_FINISHPAGE_TEXT "O serviço ${SERVICO} está instalado em $INSTDIR. Antes do primeiro backup:$\r$\n$\r$\n\
  1. Copie gbak.exe, isql.exe e fbclient.dll (com as DLLs msvcp*.dll e vcruntime*.dll ao lado dela), de 64 \
  bits, da pasta do Firebird (por exemplo C:\Program Files\Firebird\Firebird_3_0) para $INSTDIR; e 7z.exe com \
  7z.dll, do 7-Zip de 64 bits, se usar compressao menor.$\r$\n$\r$\n\
  2. Edite $INSTDIR\${CONFIGURACAO}: bancos, pastas, horários e usuário de manutenção.$\r$\n$\r$\n\
  3. Num prompt de comando de administrador, nessa pasta, rode $\"${EXECUTAVEL} CHECK$\" e corrija cada FAIL."
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "PortugueseBR"

VIProductVersion "${VERSAO_ARQUIVO}"
VIFileVersion "${VERSAO_ARQUIVO}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "ProductName" "${PRODUTO}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "CompanyName" "${EDITOR}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "FileDescription" "Instalador do ${PRODUTO}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "FileVersion" "${VERSAO}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "ProductVersion" "${VERSAO}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "LegalCopyright" "${EDITOR}"

; ---- The service through the service control manager (advapi32) --------------------------------------
; Each function leaves its answer in $0 and uses $1 to $5.

!define SC_MANAGER_CONNECT 0x0001
!define SERVICE_QUERY_STATUS 0x0004
!define SERVICE_START 0x0010
!define SERVICE_STOP 0x0020
!define SERVICE_DELETE 0x00010000
!define SERVICE_CONTROL_STOP 1
!define SERVICE_STOPPED 1
!define SERVICE_RUNNING 4

!macro FuncoesServico UN
; $0: the service's state (SERVICE_STOPPED to SERVICE_PAUSED), 0 when it is not registered.
Function ${UN}estadoServico
  StrCpy $0 0
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_CONNECT}) p.r1'
  ${If} $1 P<> 0
    System::Call 'advapi32::OpenServiceW(p r1, w "${SERVICO}", i ${SERVICE_QUERY_STATUS}) p.r2'
    ${If} $2 P<> 0
      System::Call '*(i, i, i, i, i, i, i) p.r3'
      System::Call 'advapi32::QueryServiceStatus(p r2, p r3) i.r4'
      ${If} $4 <> 0
        System::Call '*$3(i, i.r0)'
      ${Else}
        StrCpy $0 -1
      ${EndIf}
      System::Free $3
      System::Call 'advapi32::CloseServiceHandle(p r2)'
    ${EndIf}
    System::Call 'advapi32::CloseServiceHandle(p r1)'
  ${EndIf}
FunctionEnd

; $0: 1 when the service is stopped or not registered, 0 when it is still running after the wait (a stop
; refused or not finished yet).
Function ${UN}pararServico
  StrCpy $0 1
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_CONNECT}) p.r1'
  ${If} $1 P= 0
    StrCpy $0 0
    Return
  ${EndIf}
  System::Call 'advapi32::OpenServiceW(p r1, w "${SERVICO}", i ${SERVICE_STOP}|${SERVICE_QUERY_STATUS}) p.r2'
  ${If} $2 P<> 0
    System::Call '*(i, i, i, i, i, i, i) p.r3'
    System::Call 'advapi32::QueryServiceStatus(p r2, p r3) i.r4'
    System::Call '*$3(i, i.r5)'
    ${If} $5 <> ${SERVICE_STOPPED}
      DetailPrint "Parando o serviço ${SERVICO}..."
      System::Call 'advapi32::ControlService(p r2, i ${SERVICE_CONTROL_STOP}, p r3) i.r4'
      StrCpy $0 0
      ${For} $4 1 ${ESPERA_PARADA}
        System::Call 'advapi32::QueryServiceStatus(p r2, p r3) i.r5'
        System::Call '*$3(i, i.r5)'
        ${If} $5 = ${SERVICE_STOPPED}
          StrCpy $0 1
          ${Break}
        ${EndIf}
        ; Running again: the service refused the stop (a backup pass runs).
        ${If} $5 = ${SERVICE_RUNNING}
        ${AndIf} $4 > 4
          ${Break}
        ${EndIf}
        Sleep 500
      ${Next}
    ${EndIf}
    System::Free $3
    System::Call 'advapi32::CloseServiceHandle(p r2)'
  ${EndIf}
  System::Call 'advapi32::CloseServiceHandle(p r1)'
FunctionEnd
!macroend
!insertmacro FuncoesServico ""
!insertmacro FuncoesServico "un."

; $0: 1 when the service runs, 0 when it did not start or stopped again at once.
Function iniciarServico
  StrCpy $0 0
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_CONNECT}) p.r1'
  ${If} $1 P= 0
    Return
  ${EndIf}
  System::Call 'advapi32::OpenServiceW(p r1, w "${SERVICO}", i ${SERVICE_START}|${SERVICE_QUERY_STATUS}) p.r2'
  ${If} $2 P<> 0
    DetailPrint "Iniciando o serviço ${SERVICO}..."
    System::Call 'advapi32::StartServiceW(p r2, i 0, p 0) i.r4'
    System::Call '*(i, i, i, i, i, i, i) p.r3'
    ${For} $4 1 ${ESPERA_INICIO}
      System::Call 'advapi32::QueryServiceStatus(p r2, p r3) i.r5'
      System::Call '*$3(i, i.r5)'
      ${If} $5 = ${SERVICE_RUNNING}
        StrCpy $0 1
        ${Break}
      ${EndIf}
      ${If} $5 = ${SERVICE_STOPPED}
      ${AndIf} $4 > 4
        ${Break}
      ${EndIf}
      Sleep 500
    ${Next}
    System::Free $3
    System::Call 'advapi32::CloseServiceHandle(p r2)'
  ${EndIf}
  System::Call 'advapi32::CloseServiceHandle(p r1)'
FunctionEnd

; Registers or removes the service with the installed executable ("INSTALL" or "UNINSTALL"); $0 is its
; exit code, "error" when it could not be run. Its messages go to the details.
!macro ExecutarServico UN
Function ${UN}executarServico
  Exch $1
  nsExec::ExecToLog '"$INSTDIR\${EXECUTAVEL}" $1 SILENT'
  Pop $0
  Pop $1
FunctionEnd
!macroend
!insertmacro ExecutarServico ""
!insertmacro ExecutarServico "un."

; Deletes a program of an earlier installation, waiting up to ten seconds for whoever still runs it (a
; service's process ends a moment after it reports itself stopped); one still in use stops everything
; with the message given.
!macro RemoverPrograma ARQUIVO MENSAGEM
  ${For} $4 1 20
    ${IfNot} ${FileExists} "${ARQUIVO}"
      ${Break}
    ${EndIf}
    Delete "${ARQUIVO}"
    ${IfNot} ${FileExists} "${ARQUIVO}"
      ${Break}
    ${EndIf}
    Sleep 500
  ${Next}
  ${If} ${FileExists} "${ARQUIVO}"
    MessageBox MB_ICONSTOP "${ARQUIVO} está em uso. ${MENSAGEM}" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
!macroend

; ---- Installation ---------------------------------------------------------------------------------------

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "-Programas"
  ; An earlier installation's service holds its executable open: it is stopped first, and a stop refused
  ; (a backup pass that has not ended) leaves everything as it was.
  Call pararServico
  ${If} $0 = 0
    MessageBox MB_ICONSTOP "O serviço ${SERVICO} não parou (um backup em andamento?). Nada foi alterado; \
      instale de novo quando a passagem terminar." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}

  SetOutPath "$INSTDIR"
  !insertmacro RemoverPrograma "$INSTDIR\${EXECUTAVEL}" "Feche-o e instale de novo."
  !insertmacro RemoverPrograma "$INSTDIR\velto-valida-emails.exe" "Feche-o e instale de novo."
  File "${BIN}\${EXECUTAVEL}"
  File "${BIN}\velto-valida-emails.exe"
  ; The administrator's configuration is never replaced.
  ${IfNot} ${FileExists} "$INSTDIR\${CONFIGURACAO}"
    File "/oname=${CONFIGURACAO}" "${__FILEDIR__}\${CONFIGURACAO}"
  ${Else}
    DetailPrint "Configuração existente mantida: $INSTDIR\${CONFIGURACAO}"
  ${EndIf}

  ; The uninstaller and its entry come before the service, so that whatever fails from here on can be
  ; removed from "Apps and features".
  WriteUninstaller "$INSTDIR\${DESINSTALADOR}"
  WriteRegStr HKLM "${CHAVE_DESINSTALACAO}" "DisplayName" "${PRODUTO}"
  WriteRegStr HKLM "${CHAVE_DESINSTALACAO}" "DisplayVersion" "${VERSAO}"
  WriteRegStr HKLM "${CHAVE_DESINSTALACAO}" "Publisher" "${EDITOR}"
  WriteRegStr HKLM "${CHAVE_DESINSTALACAO}" "DisplayIcon" "$INSTDIR\${EXECUTAVEL}"
  WriteRegStr HKLM "${CHAVE_DESINSTALACAO}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${CHAVE_DESINSTALACAO}" "UninstallString" '"$INSTDIR\${DESINSTALADOR}"'
  WriteRegStr HKLM "${CHAVE_DESINSTALACAO}" "QuietUninstallString" '"$INSTDIR\${DESINSTALADOR}" /S'
  WriteRegDWORD HKLM "${CHAVE_DESINSTALACAO}" "NoModify" 1
  WriteRegDWORD HKLM "${CHAVE_DESINSTALACAO}" "NoRepair" 1
  ; In KiB: the programs themselves (the data beside them is the administrator's).
  ${GetSize} "$INSTDIR" "/M=*.exe /S=0K /G=0" $0 $1 $2
  WriteRegDWORD HKLM "${CHAVE_DESINSTALACAO}" "EstimatedSize" $0

  ; Registered again from this executable, with this version's settings.
  Call estadoServico
  ${If} $0 <> 0
    Push "UNINSTALL"
    Call executarServico
    ${If} $0 != 0
      MessageBox MB_ICONSTOP "O registro anterior do serviço ${SERVICO} não pôde ser removido (código $0); \
        veja os detalhes. Os programas novos estão em $INSTDIR." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
  Push "INSTALL"
  Call executarServico
  ${If} $0 != 0
    MessageBox MB_ICONSTOP "O serviço ${SERVICO} não pôde ser registrado (código $0); veja os detalhes. \
      Os programas estão em $INSTDIR; a desinstalação os remove." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}

  Call iniciarServico
  ${If} $0 = 0
    MessageBox MB_ICONEXCLAMATION "O serviço ${SERVICO} foi instalado mas não iniciou. Rode \
      $\"${EXECUTAVEL} CHECK$\" em $INSTDIR e veja o log do serviço (LOG\ nessa pasta, ou caminhoLog da \
      configuração)." /SD IDOK
    SetErrorLevel 1
  ${EndIf}
SectionEnd

; ---- Uninstallation -------------------------------------------------------------------------------------

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Uninstall"
  Call un.pararServico
  ${If} $0 = 0
    MessageBox MB_ICONSTOP "O serviço ${SERVICO} não parou (um backup em andamento?). Nada foi removido; \
      desinstale de novo quando a passagem terminar." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}

  Call un.estadoServico
  ${If} $0 <> 0
    ${If} ${FileExists} "$INSTDIR\${EXECUTAVEL}"
      Push "UNINSTALL"
      Call un.executarServico
    ${Else}
      StrCpy $0 "error"
    ${EndIf}
    ${If} $0 != 0
      ; Without its executable the service is removed here, with its event log source.
      System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_CONNECT}) p.r1'
      System::Call 'advapi32::OpenServiceW(p r1, w "${SERVICO}", i ${SERVICE_DELETE}) p.r2'
      System::Call 'advapi32::DeleteService(p r2) i.r3'
      System::Call 'advapi32::CloseServiceHandle(p r2)'
      System::Call 'advapi32::CloseServiceHandle(p r1)'
      DeleteRegKey HKLM "${CHAVE_ORIGEM_EVENTOS}"
      Call un.estadoServico
      ${If} $0 <> 0
        MessageBox MB_ICONSTOP "O serviço ${SERVICO} não pôde ser removido; veja os detalhes. Nada foi \
          removido." /SD IDOK
        SetErrorLevel 2
        Quit
      ${EndIf}
    ${EndIf}
  ${EndIf}

  ; The event log source goes with the service, also when the service itself was already gone.
  DeleteRegKey HKLM "${CHAVE_ORIGEM_EVENTOS}"

  ; Only the programs: the configuration, the logs and the backups stay, and so does the folder holding them.
  !insertmacro RemoverPrograma "$INSTDIR\${EXECUTAVEL}" "Feche-o e desinstale de novo."
  !insertmacro RemoverPrograma "$INSTDIR\velto-valida-emails.exe" "Feche-o e desinstale de novo."
  Delete "$INSTDIR\${DESINSTALADOR}"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${CHAVE_DESINSTALACAO}"
SectionEnd
