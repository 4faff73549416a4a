; Per-user installer of RED Orvalia: no administrator rights, everything under the user's profile
; and HKCU. Built by the CMake target `installer`:
;   makensis -DVERSION=0.1.4 -DEXE=<red-orvalia.exe> -DICON=<icon.ico> -DOUTFILE=<setup.exe> \
;            installer.nsi
; /S installs or uninstalls silently. An interactive install starts the program afterwards; a silent
; one only starts again, hidden, an instance it had to end (the panic shortcut must keep working).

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
; How long to wait for an ended instance to let go of its executable.
!define UNLOCK_TRIES 50
!define UNLOCK_DELAY_MS 100

Name "${PRODUCT}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
SetCompressor /SOLID lzma
ShowInstDetails nevershow
ShowUninstDetails nevershow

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

!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Spanish"

Var endedInstance

; Ends a running instance (it only hides on close, so it is terminated) and waits until its
; executable can be replaced or removed. $endedInstance is 0 when an instance was ended.
!macro EndRunningInstance
  nsExec::Exec '"$SYSDIR\taskkill.exe" /IM ${EXE_NAME} /F'
  Pop $endedInstance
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

  ${If} ${Silent}
  ${AndIf} $endedInstance == 0
    Exec '"$INSTDIR\${EXE_NAME}" --hidden'
  ${EndIf}
SectionEnd

Section "Uninstall"
  !insertmacro EndRunningInstance
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Not /r: a folder chosen with /D may hold files that are not ours.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  DeleteRegValue HKCU "${APPROVED_KEY}" "${RUN_VALUE}"
  ; The device token; 1168 (not found) when the device was never registered.
  System::Call 'advapi32::CredDeleteW(w "${TOKEN_TARGET}", i ${CRED_TYPE_GENERIC}, i 0) i .r0'
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
