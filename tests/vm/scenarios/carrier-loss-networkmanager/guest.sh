# shellcheck shell=sh
prediction_and_loss NetworkManager
judge_default
