; NorvaneSetup.exe: installs for all users, with administrator rights, what
; Uninstall.exe removes again: the programs of the shipped folder and the
; deployment file in the installation folder, the uninstall entry, the
; desktop shortcut and the start-menu folder. scripts/build-windows.sh
; compiles it with makensis and these definitions:
;
;   ARCH            x86_64 or i686, the architecture of the programs
;   SHIPPED         the shipped folder the script laid out
;   DEPLOYMENT      the deployment file, installed as deployment.ini
;   VERSION         the programs' version, three numbers
;   CLIENT_SEGMENT  the name under which the system holds the running
;                   client's single-instance segment
;   OUTFILE         where the setup program goes
;
; Names and places are the uninstaller's, which finds the installation only
; where it computes it: the user cannot choose another folder.

Unicode true
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!macro Require definition
  !ifndef ${definition}
    !error "${definition} is not defined (makensis -D${definition}=...)"
  !endif
!macroend
!insertmacro Require ARCH
!insertmacro Require SHIPPED
!insertmacro Require DEPLOYMENT
!insertmacro Require VERSION
!insertmacro Require CLIENT_SEGMENT
!insertmacro Require OUTFILE

!define APP_NAME "Norvane"
!define DISPLAY_NAME "Norvane Razad"
!define PUBLISHER "Norvane"
!define CLIENT "Norvane.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_NAME}"

; The uninstaller's installation folder is the program-files folder of its
; own process. A 64-bit setup installs the 64-bit programs into the 64-bit
; folder and writes its entry to the 64-bit registry view. The 32-bit setup
; of the 32-bit programs gets, on 64-bit Windows, the 32-bit folder and the
; 32-bit view (WOW6432Node), both of which the 32-bit uninstaller removes
; from; on 32-bit Windows there is only one of each.
!if "${ARCH}" == "x86_64"
  Target amd64-unicode
  !define PROGRAM_FILES "$PROGRAMFILES64"
!else if "${ARCH}" == "i686"
  Target x86-unicode
  !define PROGRAM_FILES "$PROGRAMFILES"
!else
  !error "ARCH must be x86_64 or i686"
!endif

!include FileFunc.nsh
!include LogicLib.nsh
!include MUI2.nsh

Name "${DISPLAY_NAME}"
OutFile "${OUTFILE}"
InstallDir "${PROGRAM_FILES}\${APP_NAME}"
BrandingText "${DISPLAY_NAME} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${DISPLAY_NAME}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${DISPLAY_NAME} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright ${PUBLISHER}"

!define MUI_ICON "${SHIPPED}/norvane.ico"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${CLIENT}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${DISPLAY_NAME}"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetShellVarContext all
  !if "${ARCH}" == "x86_64"
    SetRegView 64
  !endif
FunctionEnd

; Whether the client runs: it holds its single-instance segment for as long
; as it runs (the uninstaller makes the same check).
!macro ClientRunning result
  System::Call 'kernel32::OpenFileMappingW(i 4, i 0, w "${CLIENT_SEGMENT}") p.s'
  Pop ${result}
  ${If} ${result} P<> 0
    System::Call 'kernel32::CloseHandle(p ${result})'
    StrCpy ${result} 1
  ${Else}
    StrCpy ${result} 0
  ${EndIf}
!macroend

; A running client keeps its program and DLLs from being replaced. The user
; is asked to quit it; a silent setup ends it, and waits up to 15 s for it to
; be gone.
Function EndRunningClient
  !insertmacro ClientRunning $0
  ; A client that has started this setup itself quits on its own: it gets
  ; five seconds for that before the user is asked.
  StrCpy $2 0
  ${IfNot} ${Silent}
    ${Do}
      ${If} $0 = 0
      ${OrIf} $2 >= 20
        ${ExitDo}
      ${EndIf}
      Sleep 250
      IntOp $2 $2 + 1
      !insertmacro ClientRunning $0
    ${Loop}
  ${EndIf}
  ${DoWhile} $0 = 1
    ${If} ${Silent}
      DetailPrint "Ending the running ${DISPLAY_NAME}"
      nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM ${CLIENT}'
      Pop $1
      StrCpy $2 0
      ${Do}
        Sleep 250
        IntOp $2 $2 + 1
        !insertmacro ClientRunning $0
        ${If} $0 = 0
        ${OrIf} $2 >= 60
          ${ExitDo}
        ${EndIf}
      ${Loop}
      ${If} $0 = 1
        SetErrorLevel 2
        Abort "${DISPLAY_NAME} is still running"
      ${EndIf}
    ${Else}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "${DISPLAY_NAME} is running. Quit it with Exit ${DISPLAY_NAME} in the menu of its icon in the notification area, then press Retry." \
        /SD IDCANCEL IDRETRY retry
      SetErrorLevel 2
      Abort "${DISPLAY_NAME} is running"
      retry:
      !insertmacro ClientRunning $0
    ${EndIf}
  ${Loop}
FunctionEnd

Section
  Call EndRunningClient

  SetOutPath "$INSTDIR"
  SetOverwrite on
  ; A file that cannot be replaced fails the setup, silent or not, instead
  ; of leaving the older file in place behind a success.
  AllowSkipFiles off
  File /r "${SHIPPED}/*"
  File "/oname=deployment.ini" "${DEPLOYMENT}"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${DISPLAY_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\norvane.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; The uninstaller empties the start-menu folder of every file in it.
  CreateDirectory "$SMPROGRAMS\${APP_NAME}"
  CreateShortcut "$SMPROGRAMS\${APP_NAME}\${APP_NAME}.lnk" "$INSTDIR\${CLIENT}" "" "$INSTDIR\norvane.ico"
  CreateShortcut "$SMPROGRAMS\${APP_NAME}\Uninstall ${DISPLAY_NAME}.lnk" "$INSTDIR\Uninstall.exe"
  ; The desktop shortcut goes where the uninstaller removes it from: the
  ; desktop of the user who installs, not the desktop of all users.
  SetShellVarContext current
  CreateShortcut "$DESKTOP\${APP_NAME}.lnk" "$INSTDIR\${CLIENT}" "" "$INSTDIR\norvane.ico"
  SetShellVarContext all
SectionEnd
