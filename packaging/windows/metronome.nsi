; The metronome's installer, for all users: the program in Program Files, a
; Start-menu shortcut to its launcher, and an uninstaller that Windows lists.
; The user's own folder (%APPDATA%\Metronome: settings and clicks) is theirs
; and stays when the program goes.
; makensis -DVERSION=... -DSTAGE=<installed tree> -DREMOVALS=<its files, as Delete/RMDir lines>
;          -DOUTFILE=<setup.exe> metronome.nsi   (make-installer.cmake does this)
Unicode true
; The program is 64-bit only.
Target amd64-unicode
SetCompressor /SOLID lzma

!include MUI2.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Metronome"

Name "Metronome"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Metronome"
RequestExecutionLevel admin

!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Japanese"

Section
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File /r "${STAGE}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Metronome.lnk" "$INSTDIR\metronome-launcher.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Metronome"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The Metronome developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\metronome.exe"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section Uninstall
  SetShellVarContext all
  Delete "$SMPROGRAMS\Metronome.lnk"
  ; Exactly the files installed, not whatever else the folder holds.
  !include "${REMOVALS}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
