; Installer of the Windows program, made by scripts/windows-build with makensis.
; Defines passed in: VERSION, STAGE (the folder holding the program's files), OUTFILE.
;
; The program relaunches itself with administrator rights, so what it runs must not be
; writable without them: it is installed for all users of the computer, once with
; administrator rights, into Program Files. It reads and writes its files (settings,
; signal log, report, style sheet, icons, installation.ini) in a working folder of each
; user, which it makes at its first start from the defaults beside it:
;   program:        %ProgramFiles%\Vidadiz Crypto Bot
;   working folder: %LOCALAPPDATA%\Vidadiz Crypto Bot   (of the user who runs it)
; The uninstaller removes the program and the shortcuts and keeps the working folders,
; which hold the users' settings. An install over an earlier one runs the earlier
; uninstaller first, so that no file only the older version shipped stays behind. A
; per-user install of an earlier version (in %LOCALAPPDATA%\Programs) is the user's to
; uninstall: what that user can change is never run or deleted with these rights.
; The optional "Start Vidadiz Crypto Bot when I sign in" puts a shortcut with --start
; (the bot starts scanning by itself) into the installing user's Startup folder; a
; silent install chooses it with /STARTUP.

; The program is a 64-bit one, and so is its installer.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define PRODUCT "Vidadiz Crypto Bot"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VidadizCryptoBot"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
Icon "${STAGE}\ProductIcon.ico"
UninstallIcon "${STAGE}\ProductIcon.ico"
ShowInstDetails show

!include "FileFunc.nsh"
!include "Sections.nsh"

Page components
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Program" sec_program
  SectionIn RO
  SetShellVarContext all
  ; An earlier version in this place: its own uninstaller knows its files. It runs in
  ; place (_?=); only an administrator can have put it in Program Files.
  IfFileExists "$INSTDIR\Uninstall.exe" 0 no_earlier
    ExecWait '"$INSTDIR\Uninstall.exe" /S _?=$INSTDIR'
    Delete "$INSTDIR\Uninstall.exe"
  no_earlier:
  ; A Startup shortcut of an earlier install goes; the section below puts it back when chosen.
  SetShellVarContext current
  Delete "$SMSTARTUP\${PRODUCT}.lnk"
  SetShellVarContext all

  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; Started in the program's folder, the program works in the user's own folder.
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\vidadiz-bot.exe" "" "$INSTDIR\ProductIcon.ico"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\Uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ProductIcon.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section /o "Start ${PRODUCT} when I sign in" sec_startup
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  CreateShortCut "$SMSTARTUP\${PRODUCT}.lnk" "$INSTDIR\vidadiz-bot.exe" "--start" "$INSTDIR\ProductIcon.ico"
  SetShellVarContext all
SectionEnd

Function .onInit
  SetRegView 64
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/STARTUP" $R1
  IfErrors done
  !insertmacro SelectSection ${sec_startup}
  done:
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMSTARTUP\${PRODUCT}.lnk"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  ; Only the files the installer put there (listed at build time), so that nothing
  ; else in the folder is touched.
  !include "${STAGE}\..\uninstall-files.nsh"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The working folders with the users' settings stay.
SectionEnd
