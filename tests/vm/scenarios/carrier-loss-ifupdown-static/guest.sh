# shellcheck shell=sh
prediction_and_loss "ifupdown static"
judge_default
