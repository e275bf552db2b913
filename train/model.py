"""The plate network: a small fully convolutional detector with stride 8 heads.

Backbone to stride 32, a pooled context block, then two top-down steps (nearest upsampling
and addition) back to stride 8, where three heads predict the plate-centre score, the centre's
offset inside its cell and the box size. Only operations OpenCV 4.6's dnn imports from ONNX.
"""
import math

import torch
from torch import nn

LOG_SIZE_LIMIT = 10.0  # the log of the box size is clamped to +-this before exp
PRIOR_SCORE = 0.01  # initial centre score, so early training is not swamped by negatives
PRIOR_SIZE = 48.0  # initial box width and height in input pixels


def conv(cin, cout, stride=1, kernel=3):
    return nn.Sequential(
        nn.Conv2d(cin, cout, kernel, stride, kernel // 2, bias=False),
        nn.BatchNorm2d(cout), nn.ReLU(inplace=True))


class Residual(nn.Module):
    def __init__(self, channels):
        super().__init__()
        self.body = nn.Sequential(
            conv(channels, channels),
            nn.Conv2d(channels, channels, 3, 1, 1, bias=False), nn.BatchNorm2d(channels))
        self.relu = nn.ReLU(inplace=True)

    def forward(self, x):
        return self.relu(x + self.body(x))


class Context(nn.Module):
    """Max pools of growing size at stride 1, concatenated and mixed: a wide view cheaply."""

    def __init__(self, channels):
        super().__init__()
        self.reduce = conv(channels, channels // 2, kernel=1)
        self.pool = nn.MaxPool2d(5, 1, 2)
        self.mix = conv(channels * 2, channels, kernel=1)

    def forward(self, x):
        x = self.reduce(x)
        p1 = self.pool(x)
        p2 = self.pool(p1)
        p3 = self.pool(p2)
        return self.mix(torch.cat([x, p1, p2, p3], 1))


class PlateNet(nn.Module):
    def __init__(self, width=(16, 32, 64, 88, 112), head=64):
        super().__init__()
        w1, w2, w3, w4, w5 = width
        self.stem = nn.Sequential(conv(3, w1, 2), conv(w1, w2, 2))  # stride 4
        self.stage8 = nn.Sequential(conv(w2, w3, 2), Residual(w3), Residual(w3))
        self.stage16 = nn.Sequential(conv(w3, w4, 2), Residual(w4))
        self.stage32 = nn.Sequential(conv(w4, w5, 2), Residual(w5), Context(w5))
        self.lateral32 = conv(w5, head, kernel=1)
        self.lateral16 = conv(w4, head, kernel=1)
        self.lateral8 = conv(w3, head, kernel=1)
        self.smooth16 = conv(head, head)
        self.smooth8 = nn.Sequential(conv(head, head), conv(head, head))
        self.up = nn.Upsample(scale_factor=2, mode="nearest")
        self.score = self._head(head, 1)
        self.offset = self._head(head, 2)
        self.size = self._head(head, 2)
        nn.init.constant_(self.score[-1].bias, -math.log((1 - PRIOR_SCORE) / PRIOR_SCORE))
        nn.init.constant_(self.size[-1].bias, math.log(PRIOR_SIZE))

    @staticmethod
    def _head(cin, cout):
        return nn.Sequential(conv(cin, cin // 2), nn.Conv2d(cin // 2, cout, 1))

    def features(self, x):
        c8 = self.stage8(self.stem(x))
        c16 = self.stage16(c8)
        c32 = self.stage32(c16)
        p16 = self.smooth16(self.lateral16(c16) + self.up(self.lateral32(c32)))
        return self.smooth8(self.lateral8(c8) + self.up(p16))

    def forward(self, x):
        """Raw head outputs for training: score logit, offset logits, log size."""
        f = self.features(x)
        return self.score(f), self.offset(f), self.size(f)


class Exported(nn.Module):
    """The network as the detector sees it: one 1x5xH/8xW/8 tensor, activations inside."""

    def __init__(self, net):
        super().__init__()
        self.net = net

    def forward(self, image):
        score, offset, log_size = self.net(image)
        # clamp(x, -L, L) as L - relu(2L - relu(x + L)): OpenCV 4.6 imports no Clip with bounds.
        limit = LOG_SIZE_LIMIT
        log_size = limit - torch.relu(2 * limit - torch.relu(log_size + limit))
        return torch.cat([torch.sigmoid(score), torch.sigmoid(offset), torch.exp(log_size)], 1)


def parameter_count(net):
    return sum(p.numel() for p in net.parameters())
