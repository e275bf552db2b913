"""CenterNet-style loss: penalty-reduced focal loss on the heat map, L1 on the offset and the log
size, and GIoU on the box at each plate's centre cell, which rewards overlap directly."""
import torch
import torch.nn.functional as F

from decode import STRIDE
from model import LOG_SIZE_LIMIT

OFFSET_WEIGHT = 1.0
SIZE_WEIGHT = 1.0
GIOU_WEIGHT = 2.0


def giou(a, b):
    """Generalised IoU of matching rows of two n x 4 (x0, y0, x1, y1) box tensors."""
    iw = (torch.min(a[:, 2], b[:, 2]) - torch.max(a[:, 0], b[:, 0])).clamp(min=0)
    ih = (torch.min(a[:, 3], b[:, 3]) - torch.max(a[:, 1], b[:, 1])).clamp(min=0)
    inter = iw * ih
    area_a = (a[:, 2] - a[:, 0]) * (a[:, 3] - a[:, 1])
    area_b = (b[:, 2] - b[:, 0]) * (b[:, 3] - b[:, 1])
    union = area_a + area_b - inter
    hull = ((torch.max(a[:, 2], b[:, 2]) - torch.min(a[:, 0], b[:, 0])) *
            (torch.max(a[:, 3], b[:, 3]) - torch.min(a[:, 1], b[:, 1])))
    return inter / union - (hull - union) / hull


def centre_boxes(cols, rows, offset, log_size):
    """(x0, y0, x1, y1) in input pixels from cells, offsets in [0, 1] and log sizes."""
    cx = (cols + offset[:, 0]) * STRIDE
    cy = (rows + offset[:, 1]) * STRIDE
    size = torch.exp(log_size.clamp(-LOG_SIZE_LIMIT, LOG_SIZE_LIMIT))
    return torch.stack([cx - size[:, 0] / 2, cy - size[:, 1] / 2,
                        cx + size[:, 0] / 2, cy + size[:, 1] / 2], 1)


def detection_loss(score_logit, offset_logit, log_size, heat, mask, positives):
    """Mean loss per plate of a batch, and its four parts for the log.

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
        sizes = log_size[n, :, r, c]
        size_weight = positives[:, 8]
        size_loss = ((sizes - positives[:, 5:7]).abs().sum(1) * size_weight).sum()
        rows, cols = positives[:, 1], positives[:, 2]
        predicted = centre_boxes(cols, rows, offset, sizes)
        wanted = centre_boxes(cols, rows, positives[:, 3:5], positives[:, 5:7])
        giou_loss = ((1 - giou(predicted, wanted)) * size_weight).sum()
    else:
        offset_loss = size_loss = giou_loss = logit.sum() * 0
    parts = [focal / count, offset_loss / count, size_loss / count, giou_loss / count]
    total = (parts[0] + OFFSET_WEIGHT * parts[1] + SIZE_WEIGHT * parts[2] +
             GIOU_WEIGHT * parts[3])
    return total, tuple(part.item() for part in parts)
