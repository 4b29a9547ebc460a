// dnn layers of our own for operations that OpenCV 4.6 runs slowly. Registered with OpenCV's
// layer factory on first use; any thread.
#pragma once

namespace zandolo::tflite {

// The type name of a depthwise convolution layer over NCHW input. Its LayerParams:
// kernel_h/_w, stride_h/_w, dilation_h/_w, pad_t/_b/_l/_r (zeros added around the input);
// blobs {weights: out_channels x (kernel_h * kernel_w), bias: 1 x out_channels}. Output channel
// o reads input channel o / (out_channels / in_channels).
const char* depthwise_layer();

// The type name of a 1 x 1 convolution at stride 1 without padding over NCHW input: a matrix
// product. Its LayerParams: blobs {weights: out_channels x in_channels, bias: 1 x out_channels}.
// An optional second input of the output's shape, or with fewer channels (the others taken as
// zeros), is added to the product; an activation that follows it is fused into it.
const char* pointwise_layer();

// The type name of a depthwise convolution followed by a 1 x 1 convolution, as one layer over NCHW
// input. Its LayerParams: the depthwise layer's, with blobs {taps, depthwise bias, weights
// out_channels x depthwise channels, bias}. A second input and an activation as for the 1 x 1
// layer; a second input of twice the output's height and width is added 2 x 2 max-pooled.
const char* separable_layer();

// The type name of a convolution over NCHW input. Its LayerParams: kernel_h/_w, stride_h/_w,
// dilation_h/_w, pad_t/_b/_l/_r (zeros added around the input); blobs {weights: out_channels x
// (in_channels * kernel_h * kernel_w) in OIHW order, bias: 1 x out_channels}. An activation
// that follows it is fused into it.
const char* convolution_layer();

// The type name of a max pooling layer over NCHW input that takes each window's maximum over the
// cells inside the input (padding never wins). LayerParams: kernel_h/_w, stride_h/_w,
// pad_t/_b/_l/_r.
const char* max_pool_layer();

// The type name of a layer that adds two tensors of the same shape; an activation that follows it
// is fused into it.
const char* add_layer();

}  // namespace zandolo::tflite
