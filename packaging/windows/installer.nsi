; Per-user installer of RED Orvalia: no administrator rights, everything under the user's profile
; and HKCU. Built by the CMake target `installer`:
;   makensis -DVERSION=0.1.4 -DEXE=<red-orvalia.exe> -DICON=<icon.ico> -DOUTFILE=<setup.exe> \
;            installer.nsi
; /S installs or uninstalls silently. An install first closes this person's running copy (a close
; message, which the program ends on as on "Salir"; terminated only if it has not ended in time),
; then starts the new version hidden: always when silent, through the finish page's ticked box when
; interactive (the panic shortcut must keep working). Other people's copies are not touched.
; Without the WebView2 runtime an interactive install shows a page that says so and goes on; either
; way install.log beside the program says what was found.

Unicode true
; The program is 64-bit; a 64-bit installer also runs where only 64-bit Wine is present.
Target amd64-unicode

!ifndef VERSION | EXE | ICON | OUTFILE
  !error "define VERSION, EXE, ICON and OUTFILE"
!endif

!define PRODUCT "RED Orvalia"
!define PUBLISHER "RED Orvalia"
!define EXE_NAME "red-orvalia.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; Written by the program itself when it turns start-at-login on.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "RED Orvalia"
; Explorer's record of a start-up entry the user turned off.
!define APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
!define TOKEN_TARGET "device-token.com.redorvalia.desktop"
!define CRED_TYPE_GENERIC 1
; Where the program looks for the WebView2 runtime, in its order (a fixed-version runtime named by
; the variable or by policy for our executable's name, then the installed one, per machine and per
; user); each folder must hold the runtime's DLL for x64.
!define WEBVIEW2_VARIABLE "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"
!define WEBVIEW2_POLICY_KEY "Software\Policies\Microsoft\Edge\WebView2\BrowserExecutableFolder"
!define WEBVIEW2_CLIENT_STATE_KEY \
  "Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DLL "EBWebView\x64\EmbeddedBrowserWebView.dll"
; The window's own notice, as the program shows it without the runtime.
!define WEBVIEW2_TITLE "Falta Microsoft Edge WebView2 Runtime"
!define WEBVIEW2_SUBTITLE "La ventana de ${PRODUCT} lo necesita."
!define WEBVIEW2_TEXT "La ventana de ${PRODUCT} necesita Microsoft Edge WebView2 Runtime y este \
  equipo no lo tiene: sin él no se puede mostrar la ventana ni registrar el equipo.$\r$\n$\r$\n\
  Instálalo desde la página de descargas de Microsoft (busca «WebView2 Runtime»):$\r$\n\
  developer.microsoft.com/microsoft-edge/webview2$\r$\n$\r$\n\
  La instalación continúa; el atajo de pánico y el icono de la bandeja funcionan sin él."
; The installer's own log, kept beside the program.
!define INSTALL_LOG "install.log"
; How long to wait for an ended instance to let go of its executable.
!define UNLOCK_TRIES 50
!define UNLOCK_DELAY_MS 100
; The running program's tray window (a hidden top-level window of this session): a close message
; to it ends the program; how long it may take before it is terminated instead.
!define TRAY_WINDOW_CLASS "RedOrvaliaTray"
!define CLOSE_WAIT_MS 10000
!define SYNCHRONIZE_AND_TERMINATE 0x00100001
!define WAIT_OBJECT_0 0

Name "${PRODUCT}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
SetCompressor /SOLID lzma
ShowInstDetails nevershow
ShowUninstDetails nevershow
; The pages name the product only.
BrandingText " "

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "Instalador de ${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright 2026 ${PUBLISHER}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE_NAME}"
; As at log-on: the window opens by itself only where the device is not registered yet.
!define MUI_FINISHPAGE_RUN_PARAMETERS "--hidden"

!insertmacro MUI_PAGE_INSTFILES
Page custom WebView2PageShow
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Spanish"

; Where the WebView2 runtime was found ("" when nowhere) and its folder.
Var webView2Source
Var webView2Folder

; Appends a line to the installer's log in the install folder (UTF-16, as Notepad reads it).
!macro InstallLog TEXT
  Push "${TEXT}"
  Call InstallLogLine
!macroend

Function InstallLogLine
  Exch $0
  Push $1
  Push $2
  ClearErrors
  FileOpen $1 "$INSTDIR\${INSTALL_LOG}" a
  ${IfNot} ${Errors}
    FileSeek $1 0 END $2
    ${If} $2 == 0
      FileWriteUTF16LE /BOM $1 ""
    ${EndIf}
    FileWriteUTF16LE $1 "$0$\r$\n"
    FileClose $1
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Sets $webView2Source and $webView2Folder when the folder on the stack holds the runtime's DLL.
Function TryWebView2Folder
  Exch $0  ; the source's name
  Exch
  Exch $1  ; the folder
  ${If} $webView2Source == ""
  ${AndIf} $1 != ""
    ExpandEnvStrings $1 $1
    ${If} ${FileExists} "$1\${WEBVIEW2_DLL}"
      StrCpy $webView2Source $0
      StrCpy $webView2Folder $1
    ${EndIf}
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

!macro TryWebView2 FOLDER SOURCE
  Push "${FOLDER}"
  Push "${SOURCE}"
  Call TryWebView2Folder
!macroend

Function FindWebView2
  StrCpy $webView2Source ""
  StrCpy $webView2Folder ""
  ReadEnvStr $0 ${WEBVIEW2_VARIABLE}
  !insertmacro TryWebView2 $0 "la variable ${WEBVIEW2_VARIABLE}"
  ReadRegStr $0 HKLM "${WEBVIEW2_POLICY_KEY}" "${EXE_NAME}"
  !insertmacro TryWebView2 $0 "la directiva del equipo (HKLM)"
  ReadRegStr $0 HKCU "${WEBVIEW2_POLICY_KEY}" "${EXE_NAME}"
  !insertmacro TryWebView2 $0 "la directiva del usuario (HKCU)"
  ; The updater is a 32-bit program: its keys are in the 32-bit view.
  SetRegView 32
  ReadRegStr $0 HKLM "${WEBVIEW2_CLIENT_STATE_KEY}" "EBWebView"
  !insertmacro TryWebView2 $0 "el runtime instalado para el equipo"
  ReadRegStr $0 HKCU "${WEBVIEW2_CLIENT_STATE_KEY}" "EBWebView"
  !insertmacro TryWebView2 $0 "el runtime instalado para el usuario"
  SetRegView default
FunctionEnd

; Shown after the files are in place, only when the runtime is missing; "Siguiente" goes on.
Function WebView2PageShow
  ${If} $webView2Source != ""
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "${WEBVIEW2_TITLE}" "${WEBVIEW2_SUBTITLE}"
  nsDialogs::Create 1018
  Pop $0
  ${If} $0 == error
    Abort
  ${EndIf}
  ${NSD_CreateLabel} 0 0 100% 100% "${WEBVIEW2_TEXT}"
  Pop $0
  nsDialogs::Show
FunctionEnd

; Ends this person's running copy and waits until its executable can be replaced or removed.
; FindWindow sees this session's windows only, so other people's copies go on; a per-machine copy
; running in this session is closed too, as this person's own copy starts in its place.
!macro EndRunningInstance
  FindWindow $0 "${TRAY_WINDOW_CLASS}"
  ${If} $0 != 0
    System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r1) i'
    System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE_AND_TERMINATE}, i 0, i r1) p .r2'
    System::Call 'user32::PostMessageW(p r0, i ${WM_CLOSE}, p 0, p 0) i'
    ${If} $2 != 0
      System::Call 'kernel32::WaitForSingleObject(p r2, i ${CLOSE_WAIT_MS}) i .r3'
      ${If} $3 != ${WAIT_OBJECT_0}
        ; An older copy, or one that hangs: it would hold the file.
        System::Call 'kernel32::TerminateProcess(p r2, i 1) i'
        System::Call 'kernel32::WaitForSingleObject(p r2, i ${CLOSE_WAIT_MS}) i'
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p r2) i'
    ${EndIf}
  ${EndIf}
  StrCpy $1 0
  ${Do}
    ClearErrors
    Delete "$INSTDIR\${EXE_NAME}"
    ${IfNot} ${FileExists} "$INSTDIR\${EXE_NAME}"
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 >= ${UNLOCK_TRIES}
      ${Break}
    ${EndIf}
    Sleep ${UNLOCK_DELAY_MS}
  ${Loop}
!macroend

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Install"
  !insertmacro EndRunningInstance
  SetOutPath "$INSTDIR"
  File "/oname=${EXE_NAME}" "${EXE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE_NAME}" "" "$INSTDIR\${EXE_NAME}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE_NAME},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  Call FindWebView2
  ${If} $webView2Source == ""
    !insertmacro InstallLog "${WEBVIEW2_TITLE}. ${WEBVIEW2_TEXT}"
  ${Else}
    !insertmacro InstallLog "WebView2 Runtime: $webView2Folder ($webView2Source)"
  ${EndIf}

  ${If} ${Silent}
    Exec '"$INSTDIR\${EXE_NAME}" --hidden'
  ${EndIf}
SectionEnd

Section "Uninstall"
  !insertmacro EndRunningInstance
  Delete "$INSTDIR\${UNINSTALLER}"
  Delete "$INSTDIR\${INSTALL_LOG}"
  ; Not /r: a folder chosen with /D may hold files that are not ours.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  DeleteRegValue HKCU "${APPROVED_KEY}" "${RUN_VALUE}"
  ; A per-machine copy stepped aside for this one at log-on: it protects this person from now on,
  ; with the registration both copies share.
  ReadRegStr $0 HKLM "${RUN_KEY}" "${RUN_VALUE}"
  ${If} $0 != ""
    Exec $0
  ${Else}
    ; The device token; 1168 (not found) when the device was never registered.
    System::Call 'advapi32::CredDeleteW(w "${TOKEN_TARGET}", i ${CRED_TYPE_GENERIC}, i 0) i .r0'
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
