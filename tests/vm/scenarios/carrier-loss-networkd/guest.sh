# shellcheck shell=sh
prediction_and_loss systemd-networkd
judge_default
