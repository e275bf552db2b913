"""CenterNet-style loss: penalty-reduced focal loss on the heat map, L1 on offset and log size."""
import torch
import torch.nn.functional as F

OFFSET_WEIGHT = 1.0
SIZE_WEIGHT = 1.0


def detection_loss(score_logit, offset_logit, log_size, heat, mask, positives):
    """Mean loss per plate of a batch, and its three parts for the log.

    positives rows: (image, row, col, dx, dy, log w, log h, score weight, size weight).
    """
    logit = score_logit[:, 0]
    log_p = F.logsigmoid(logit)
    log_not_p = F.logsigmoid(-logit)
    p = torch.sigmoid(logit)
    count = max(len(positives), 1)

    negative = -((1 - heat) ** 4) * p ** 2 * log_not_p * mask
    negative = negative * (heat < 1)
    focal = negative.sum()
    if len(positives):
        n, r, c = (positives[:, i].long() for i in range(3))
        focal = focal - ((1 - p[n, r, c]) ** 2 * log_p[n, r, c] * positives[:, 7]).sum()
        offset = torch.sigmoid(offset_logit[n, :, r, c])
        offset_loss = (offset - positives[:, 3:5]).abs().sum()
        size_loss = ((log_size[n, :, r, c] - positives[:, 5:7]).abs().sum(1) * positives[:, 8]).sum()
    else:
        offset_loss = size_loss = logit.sum() * 0
    focal, offset_loss, size_loss = focal / count, offset_loss / count, size_loss / count
    total = focal + OFFSET_WEIGHT * offset_loss + SIZE_WEIGHT * size_loss
    return total, (focal.item(), offset_loss.item(), size_loss.item())
