# shellcheck shell=bash disable=SC2034,SC2154
# (Sourced: the tables are read, and cols, rows, name, dir and the sockets set, by play.sh and
# run.sh.)
# Sourced by play.sh: how each terminal of the farm is started on the display in $DISPLAY, in a
# window of $cols x $rows cells titled $name (where a title given at the start does not stay
# whatever the program sets), running the command given.

# The Debian packages each terminal needs beside the common ones (run.sh installs them).
declare -A kTerminalPackages=(
  [xterm]="xterm"
  [urxvt]="rxvt-unicode"
  [st]="stterm"
  [tmux]="xterm tmux"
  [kitty]="kitty"
  [alacritty]="alacritty"
  [mlterm]="mlterm"
  [vte]="xfce4-terminal"
  [konsole]="konsole"
  [pterm]="pterm"
  [zutty]="zutty"
  [screen]="xterm screen"
  [xtermjs]="chromium"
  [ssh]="xterm openssh-server openssh-client"
  [xterm8]="xterm"
  [screentmux]="xterm tmux screen"
  [dvtm]="xterm dvtm"
  [qterminal]="qterminal"
  [mosh]="xterm mosh openssh-server openssh-client"
)

# Terminals whose own background is black: session.sh gives them a light one first, so that the
# program's black margin cannot be told from the terminal's default.
declare -A kDarkByDefault=([st]=1 [kitty]=1 [alacritty]=1 [konsole]=1 [pterm]=1 [zutty]=1
  [xtermjs]=1)

# Starts terminal $1 running "${@:2}" in the background; its process id is left in $! .
start_terminal() {
  local term=$1 size=${cols}x$rows
  shift
  local program=("$@")
  case $term in
    xterm | ssh | mosh) set -- xterm -geometry "$size" -T "$name" -e "${program[@]}" ;;
    # xterm in a locale that is not UTF-8, where it shows each byte as one Latin-1 character.
    xterm8) set -- env LANG=C LC_ALL=C xterm +u8 -geometry "$size" -T "$name" -e "${program[@]}" ;;
    urxvt) set -- urxvt +sb -geometry "$size" -T "$name" -e "${program[@]}" ;;
    st) set -- stterm -g "$size" -T "$name" -e "${program[@]}" ;;
    tmux)
      printf 'set -g status off\n' >"$dir/tmux.conf"
      set -- xterm -tn xterm-256color -geometry "$size" -T "$name" -e \
        tmux -L "$tmux_socket" -f "$dir/tmux.conf" new-session "$(printf '%q ' "${program[@]}")"
      ;;
    screen)
      # Its own socket folder and settings; screen's defaults otherwise (no alternate screen).
      mkdir -p "$dir/screen-sockets" && chmod 700 "$dir/screen-sockets"
      printf 'startup_message off\n' >"$dir/screenrc"
      set -- env SCREENDIR="$dir/screen-sockets" \
        xterm -tn xterm-256color -geometry "$size" -T "$name" -e \
        screen -c "$dir/screenrc" -S "$screen_session" "${program[@]}"
      ;;
    screentmux)
      # GNU screen started in a tmux pane, with tmux's environment (TMUX) inherited and TERM
      # set to screen's own, as a user who starts screen by hand inside tmux has it.
      printf 'set -g status off\n' >"$dir/tmux.conf"
      mkdir -p "$dir/screen-sockets" && chmod 700 "$dir/screen-sockets"
      printf 'startup_message off\nterm screen\n' >"$dir/screenrc"
      set -- env SCREENDIR="$dir/screen-sockets" \
        xterm -tn xterm-256color -geometry "$size" -T "$name" -e \
        tmux -L "$tmux_socket" -f "$dir/tmux.conf" new-session \
        "$(printf '%q ' screen -c "$dir/screenrc" -S "$screen_session" "${program[@]}")"
      ;;
    # dvtm: no back-colour erase in its terminfo, and no answer to the device attributes.
    dvtm) set -- xterm -tn xterm-256color -geometry "$size" -T "$name" -e \
      dvtm "$(printf '%q ' "${program[@]}")" ;;
    qterminal)
      # Its settings of its own: no menu, tab bar or scroll bar, a window of about 91x30 cells
      # (play.sh sizes it before the session starts: qterminal takes no size in cells), and a
      # light background of its own (it ignores OSC 11).
      mkdir -p "$dir/config/qterminal.org"
      printf '%s\n' '[General]' MenuVisible=false HideTabBarWithOneTab=true \
        ScrollbarPosition=0 AskOnExit=false SaveSizeOnExit=false SavePosOnExit=false \
        'fontFamily=DejaVu Sans Mono' fontSize=10 colorScheme=BlackOnWhite \
        >"$dir/config/qterminal.org/qterminal.ini"
      # shellcheck disable=SC2016 # the waiting script's own variables, expanded where it runs
      set -- env XDG_CONFIG_HOME="$dir/config" qterminal -e bash -c \
        'for ((i = 0; i < 100; i++)); do [ -e "$0/sized" ] && break; sleep 0.1; done; exec "$@"' \
        "$dir" "${program[@]}"
      ;;
    kitty)
      set -- kitty --config NONE -o remember_window_size=no -o "initial_window_width=${cols}c" \
        -o "initial_window_height=${rows}c" -o window_padding_width=0 \
        -o cursor_blink_interval=0 "${program[@]}"
      ;;
    alacritty)
      set -- alacritty --config-file /dev/null -o "window.dimensions.columns=$cols" \
        -o "window.dimensions.lines=$rows" -e "${program[@]}"
      ;;
    mlterm) set -- mlterm -g "$size" -T "$name" -e "${program[@]}" ;;
    vte)
      # No -T: a title given here would stay whatever the program sets.
      set -- xfce4-terminal --disable-server --hide-menubar --hide-toolbar --hide-scrollbar \
        --geometry "$size" -x "${program[@]}"
      ;;
    konsole)
      set -- konsole --separate --nofork --hide-menubar --hide-tabbar \
        -p "TerminalColumns=$cols" -p "TerminalRows=$rows" -p LocalTabTitleFormat=%w \
        -p ScrollBarPosition=2 -e "${program[@]}"
      ;;
    pterm) set -- pterm +sb -geometry "$size" -title "$name" -e "${program[@]}" ;;
    zutty) set -- zutty -geometry "$size" -title "$name" -e "${program[@]}" ;;
    *) return 1 ;;
  esac
  "$@" &
}
