"""The plate network: a light fully convolutional detector with stride 8 heads.

Depthwise-separable blocks (a 3 x 3 depthwise convolution, then a 1 x 1 one) to stride 32, a
pooled context block, then two top-down steps (nearest upsampling and addition) back to
stride 8, where one head predicts the plate-centre score, the centre's offset inside its cell
and the box size. Only full convolutions at the input, where there are three channels; few
channels at high resolution. Only operations OpenCV 4.6's dnn imports from ONNX.
"""
import math

import torch
from torch import nn

LOG_SIZE_LIMIT = 10.0  # the log of the box size is clamped to +-this before exp
PRIOR_SCORE = 0.01  # initial centre score, so early training is not swamped by negatives
PRIOR_SIZE = 48.0  # initial box width and height in input pixels
WIDTHS = (16, 32, 48, 80, 112)  # channels at strides 2, 4, 8, 16 and 32
NECK = 48  # channels of the top-down path and the head


def conv(cin, cout, stride=1, kernel=3):
    return nn.Sequential(
        nn.Conv2d(cin, cout, kernel, stride, kernel // 2, bias=False),
        nn.BatchNorm2d(cout), nn.ReLU(inplace=True))


def separable(cin, cout, stride=1):
    """3 x 3 depthwise, then 1 x 1 pointwise; one ReLU, after the pointwise step."""
    return nn.Sequential(
        nn.Conv2d(cin, cin, 3, stride, 1, groups=cin, bias=False), nn.BatchNorm2d(cin),
        nn.Conv2d(cin, cout, 1, bias=False), nn.BatchNorm2d(cout), nn.ReLU(inplace=True))


class Residual(nn.Module):
    def __init__(self, channels):
        super().__init__()
        self.body = nn.Sequential(separable(channels, channels), separable(channels, channels))

    def forward(self, x):
        return x + self.body(x)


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
    def __init__(self, widths=WIDTHS, neck=NECK):
        super().__init__()
        w2, w4, w8, w16, w32 = widths
        self.stem = nn.Sequential(conv(3, w2, 2), separable(w2, w4, 2), Residual(w4))  # stride 4
        self.stage8 = nn.Sequential(separable(w4, w8, 2), Residual(w8), Residual(w8))
        self.stage16 = nn.Sequential(separable(w8, w16, 2), Residual(w16), Residual(w16))
        self.stage32 = nn.Sequential(separable(w16, w32, 2), Residual(w32), Context(w32))
        self.lateral32 = conv(w32, neck, kernel=1)
        self.lateral16 = conv(w16, neck, kernel=1)
        self.lateral8 = conv(w8, neck, kernel=1)
        self.smooth16 = separable(neck, neck)
        self.smooth8 = nn.Sequential(separable(neck, neck), separable(neck, neck))
        self.up = nn.Upsample(scale_factor=2, mode="nearest")
        self.head = separable(neck, neck)  # shared by the three outputs
        self.score = nn.Conv2d(neck, 1, 1)
        self.offset = nn.Conv2d(neck, 2, 1)
        self.size = nn.Conv2d(neck, 2, 1)
        nn.init.constant_(self.score.bias, -math.log((1 - PRIOR_SCORE) / PRIOR_SCORE))
        nn.init.constant_(self.size.bias, math.log(PRIOR_SIZE))

    def features(self, x):
        c8 = self.stage8(self.stem(x))
        c16 = self.stage16(c8)
        c32 = self.stage32(c16)
        p16 = self.smooth16(self.lateral16(c16) + self.up(self.lateral32(c32)))
        return self.smooth8(self.lateral8(c8) + self.up(p16))

    def forward(self, x):
        """Raw head outputs for training: score logit, offset logits, log size."""
        f = self.head(self.features(x))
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


def gflop(net, height, width):
    """Multiply-adds of the convolutions, times two, for one input of height x width, in 1e9."""
    total = 0

    def count(module, _, output):
        nonlocal total
        total += (output.numel() * module.in_channels // module.groups *
                  module.kernel_size[0] * module.kernel_size[1])

    hooks = [m.register_forward_hook(count) for m in net.modules() if isinstance(m, nn.Conv2d)]
    try:
        with torch.no_grad():
            net.eval()(torch.zeros(1, 3, height, width))
    finally:
        for hook in hooks:
            hook.remove()
    return 2 * total / 1e9
