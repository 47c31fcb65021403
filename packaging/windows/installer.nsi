; The Windows installer: the deployed program for all users under Program
; Files, the quorix: link handler, a Start-menu shortcut and an uninstall
; entry (docs/windows.md says why each is needed). Built by makensis on the
; build machine (packaging/windows/CMakeLists.txt), which passes:
;   VERSION        the program's version, x.y.z
;   FILES_NSH      the generated list of the program's files: the macros
;                  QUORIX_INSTALL_FILES and QUORIX_REMOVE_FILES
;   ICON           the program's icon
;   OUTFILE        the installer to write

Unicode true
; The program is x64 only, and a 64-bit installer sees the 64-bit Program
; Files and registry without redirection.
Target amd64-unicode
; Program Files and HKLM need it, and only a folder an elevated installer
; makes there satisfies the VPN helper's ownership check.
RequestExecutionLevel admin
ManifestDPIAware true
SetCompressor /SOLID lzma

!define PRODUCT "Quorix Vezuzi Vizidu"
!define PROGRAM_EXE "QuorixVezuziVizidu.exe"
!define PUBLISHER "Quorix"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorixVezuziVizidu"
!define SCHEME_KEY "Software\Classes\quorix"
!define SAFE_LOG "quorix-vpn-runtime.safe.log"
; host/win32: the main window's class, and the tray menu's "exit" command,
; which the window also takes as WM_COMMAND. WM_CLOSE would not do: while
; the VPN is connected it only hides the window in the tray.
!define MAIN_WINDOW_CLASS "QuorixVezuziVizidu.MainWindow.7B893DFE0F144AA0"
!define TRAY_EXIT_COMMAND 8963

!include MUI2.nsh
!include LogicLib.nsh
!include WinMessages.nsh
!include FileFunc.nsh
!include "${FILES_NSH}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; An upgrade goes where the program already is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1049 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1049 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка ${PRODUCT}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "© 2026 ${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
; No "run the program" box on the last page: started from here it would run
; elevated.
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

LangString ClosingProgram 1049 "Закрытие работающей программы ${PRODUCT}…"
LangString ProgramStillRunning 1049 "Программа ${PRODUCT} всё ещё работает. Закройте её и нажмите «Повтор»."

; Ends a running program before its files are replaced or removed: asks
; each main window to exit as its tray menu's "exit" does (the VPN is
; disconnected, the helper ends its runtime once the window's process is
; gone) and waits for that process to end. Then waits until the program's
; and the runtime's files can be written, that is until the helper and the
; runtime have let go of them too.
!macro QUORIX_END_RUNNING_PROGRAM prefix
Function ${prefix}EndRunningProgram
  StrCpy $R0 0
  ${Do}
    FindWindow $0 "${MAIN_WINDOW_CLASS}"
    ${If} $0 = 0
    ${OrIf} $R0 >= 10
      ${Break}
    ${EndIf}
    DetailPrint "$(ClosingProgram)"
    ; The process is opened before it is asked to exit, so that its end
    ; cannot be missed. SYNCHRONIZE = 0x00100000.
    System::Call 'user32::GetWindowThreadProcessId(p r0, *i 0 r1)'
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r1) p.r2'
    SendMessage $0 ${WM_COMMAND} ${TRAY_EXIT_COMMAND} 0 /TIMEOUT=10000
    ${If} $2 P<> 0
      System::Call 'kernel32::WaitForSingleObject(p r2, i 30000)'
      System::Call 'kernel32::CloseHandle(p r2)'
    ${Else}
      Sleep 500
    ${EndIf}
    IntOp $R0 $R0 + 1
  ${Loop}
  Push "$INSTDIR\runtime\sing-box.exe"
  Call ${prefix}WaitUntilWritable
  Push "$INSTDIR\${PROGRAM_EXE}"
  Call ${prefix}WaitUntilWritable
FunctionEnd

; Waits, for up to 20 s, until the file on the stack (if it exists) can be
; opened for writing; then offers the user to retry. Silent runs give up
; and go on: the installer then fails on the file in use, the uninstaller
; leaves it to be removed at the next restart.
Function ${prefix}WaitUntilWritable
  Exch $3
  Push $4
  Push $5
  StrCpy $5 0
  ${DoWhile} ${FileExists} "$3"
    ClearErrors
    FileOpen $4 "$3" a
    ${IfNot} ${Errors}
      FileClose $4
      ${Break}
    ${EndIf}
    IntOp $5 $5 + 1
    ${If} $5 >= 40
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(ProgramStillRunning)" /SD IDCANCEL IDRETRY retry
      ${Break}
      retry:
      StrCpy $5 0
    ${EndIf}
    Sleep 500
  ${Loop}
  Pop $5
  Pop $4
  Pop $3
FunctionEnd
!macroend
!insertmacro QUORIX_END_RUNNING_PROGRAM ""
!insertmacro QUORIX_END_RUNNING_PROGRAM "un."

Section
  SetShellVarContext all
  SetRegView 64
  Call EndRunningProgram

  ; A file still in use despite the wait stops the install (a silent one
  ; with an error code) rather than being skipped: a program of two
  ; versions would pass for a good install.
  SetOverwrite on
  AllowSkipFiles off
  !insertmacro QUORIX_INSTALL_FILES
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; The quotes around %1 keep a link with & = ? one argument.
  WriteRegStr HKLM "${SCHEME_KEY}" "" "URL:${PRODUCT}"
  WriteRegStr HKLM "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKLM "${SCHEME_KEY}\DefaultIcon" "" '"$INSTDIR\${PROGRAM_EXE}",0'
  WriteRegStr HKLM "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${PROGRAM_EXE}" "%1"'

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM_EXE}" "" "$INSTDIR\${PROGRAM_EXE}" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${PROGRAM_EXE}",0'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section Uninstall
  SetShellVarContext all
  SetRegView 64
  Call un.EndRunningProgram

  ; Only what the installer put there, so that an install into a folder
  ; holding other files (/D=) takes nothing else with it. The user's data
  ; in %LOCALAPPDATA% and the credential store stays.
  !insertmacro QUORIX_REMOVE_FILES
  Delete "$INSTDIR\${SAFE_LOG}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir /REBOOTOK "$INSTDIR"

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKLM "${SCHEME_KEY}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The start with the session the program itself adds (VPN settings). Only
  ; the uninstalling user's: other users' entries name a program that is
  ; gone, which Windows skips.
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "QuorixVezuziVizidu"
SectionEnd
