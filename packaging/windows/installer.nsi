; Installer of the Windows program, made by scripts/windows-build with makensis.
; Defines passed in: VERSION, STAGE (the folder holding the program's files), OUTFILE.
;
; The program reads and writes its files (settings, signal log, report, style sheet,
; icons, installation.ini) in its working directory. It is installed for the current
; user, without administrator rights:
;   program:        %LOCALAPPDATA%\Programs\Vidadiz Crypto Bot
;   working folder: %LOCALAPPDATA%\Vidadiz Crypto Bot   (the shortcut starts it there)
; The uninstaller removes the program and the shortcuts and keeps the working folder,
; which holds the user's settings.
; The optional "Start Vidadiz Crypto Bot when I sign in" puts a shortcut with --start
; (the bot starts scanning by itself) into the user's Startup folder; a silent install
; chooses it with /STARTUP.

; The program is a 64-bit one, and so is its installer.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define PRODUCT "Vidadiz Crypto Bot"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VidadizCryptoBot"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
Icon "${STAGE}\ProductIcon.ico"
UninstallIcon "${STAGE}\ProductIcon.ico"
ShowInstDetails show

!include "FileFunc.nsh"
!include "Sections.nsh"

Page components
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

!define WORKDIR "$LOCALAPPDATA\${PRODUCT}"

Section "Program" sec_program
  SectionIn RO
  ; A Startup shortcut of an earlier install goes; the section below puts it back when chosen.
  Delete "$SMSTARTUP\${PRODUCT}.lnk"
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; The working folder: the files the program reads there, refreshed on every install;
  ; the user's own files (settings, logs, report, installation.ini) are left alone.
  SetOutPath "${WORKDIR}"
  File "${STAGE}\Zuvadazo.qss"
  File "${STAGE}\ProductIcon.ico"
  File "${STAGE}\*.png"
  SetOverwrite off
  File "/oname=installation.ini" "${STAGE}\installation.ini.default"
  SetOverwrite on

  ; SetOutPath above makes the working folder the shortcut's "Start in".
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\vidadiz-bot.exe" "" "$INSTDIR\ProductIcon.ico"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\Uninstall.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ProductIcon.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section /o "Start ${PRODUCT} when I sign in" sec_startup
  SetOutPath "${WORKDIR}"
  CreateShortCut "$SMSTARTUP\${PRODUCT}.lnk" "$INSTDIR\vidadiz-bot.exe" "--start" "$INSTDIR\ProductIcon.ico"
SectionEnd

Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/STARTUP" $R1
  IfErrors done
  !insertmacro SelectSection ${sec_startup}
  done:
FunctionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk"
  Delete "$SMSTARTUP\${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  ; Only the files the installer put there (listed at build time), so that nothing
  ; else in the folder is touched.
  !include "${STAGE}\..\uninstall-files.nsh"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The working folder with the user's settings stays.
SectionEnd
