# Sourced by the scripts that compare korvane with git: both tools take the author
# from the same private git configuration under "$work".
export HOME="$work/home" GIT_CONFIG_GLOBAL="$work/gitconfig" GIT_CONFIG_NOSYSTEM=1 GIT_PAGER=cat
unset KORVANE_AUTHOR_NAME KORVANE_AUTHOR_EMAIL
mkdir -p "$HOME"
git config --global user.name "Bench Author"
git config --global user.email "bench@example.org"
git config --global init.defaultBranch main
